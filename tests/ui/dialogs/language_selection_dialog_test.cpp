#include "ui/dialogs/language_selection_dialog.h"

#include <QComboBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace zev::test {
namespace {

TEST(LanguageSelectionDialogTest, OkGivesTheSelectedValueCancelGivesNothing)
{
    struct Case {
        int index;
        bool ok;
        QString expected;
    };
    const Case cases[] = { { 0, true, QStringLiteral("chinese") }, { 1, true, QStringLiteral("english") },
                           { 1, false, QString() } };
    for (const Case& c : cases) {
        LanguageSelectionDialog dialog;
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Installer Language"));
        EXPECT_EQ(dialog.size(), QSize(430, 300));
        ASSERT_EQ(dialog.language_combo->count(), 2);
        EXPECT_EQ(dialog.language_combo->itemText(0), QStringLiteral("中文(简体)"));
        EXPECT_EQ(dialog.language_combo->currentIndex(), 0);
        dialog.language_combo->setCurrentIndex(c.index);
        (c.ok ? dialog.ok_button : dialog.cancel_button)->click();
        EXPECT_EQ(dialog.result(), c.ok ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(dialog.get_selected_language(), c.expected);
    }
}

} // namespace
} // namespace zev::test
