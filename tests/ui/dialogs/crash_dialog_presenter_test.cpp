#include "ui/dialogs/crash_dialog_presenter.h"

#include "foundation/crash_handler.h"
#include "support/gui_scripted_modal.h"
#include "support/scoped_environment.h"

#include <gtest/gtest.h>

namespace zev::test {

TEST(CrashDialogPresenter, ShowsTheCrashDialogAsACriticalBoxThroughTheSeam)
{
    ScopedTestEnvironment env;
    ScriptedModalSeam seam;
    setCrashPresenter(std::make_shared<CrashDialogPresenter>(seam));
    handle_gui_exception(Error(QStringLiteral("ConnectionError"), QStringLiteral("refused")));
    setCrashPresenter(nullptr);
    ASSERT_EQ(seam.shown().size(), 1u);
    EXPECT_EQ(seam.shown()[0].title, QStringLiteral("网络连接失败"));
    EXPECT_TRUE(seam.shown()[0].text.startsWith(QStringLiteral("无法连接到服务器")));
    EXPECT_EQ(seam.unscriptedQuestions(), 1) << "the box waits for its OK button";
}

} // namespace zev::test
