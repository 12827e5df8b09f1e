#pragma once
// The main window and the model manager on the offscreen screen their test program is given (screens.json
// beside each test): where each opens, and that every button a user needs lies on the screen, reached by
// scrolling the page stack where the window is smaller than its pages.
#include "app/window_fixture.h"

#include "support/local_models_fixture.h"
#include "ui/dialogs/local_model_dialog.h"

#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <functional>
#include <vector>

namespace zev::test {

inline QRect globalRect(const QWidget* widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

inline std::string describe(const QRect& r)
{
    return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()).toStdString();
}

// A page of the window, how to reach it, and the buttons at its foot.
struct PageFoot {
    const char* page;
    std::function<void(MyWindow2&)> open;
    std::function<std::vector<QWidget*>(MyWindow2&)> buttons;
};

inline std::vector<PageFoot> pageFeet()
{
    return {
        {"organise", &MyWindow2::show_page1, [](MyWindow2& w) { return std::vector<QWidget*>{w.btn_cancel, w.btn_file}; }},
        {"rename", &MyWindow2::show_page2, [](MyWindow2& w) { return std::vector<QWidget*>{w.btn_clear, w.btn_next}; }},
        {"settings", &MyWindow2::show_page3, [](MyWindow2& w) { return std::vector<QWidget*>{w.btn_save}; }},
        {"search", &MyWindow2::show_page_search, [](MyWindow2& w) { return std::vector<QWidget*>{w.btn_search_select_dir}; }},
        {"extract", &MyWindow2::show_page_extract, [](MyWindow2& w) { return std::vector<QWidget*>{w.btn_extract_select_files}; }},
    };
}

class ScreenFitTest : public PageWindowTest {
protected:
    std::unique_ptr<MyWindow2> shownWindow(std::function<int(LocalModelDialog&)> dialogRunner = {})
    {
        WindowOptions options;
        options.localModelRuntime.text_model = models.text.get();
        options.localModelRuntime.vision_model = models.vision.get();
        options.localModelRuntime.runtime_available = [] { return false; };
        options.autoLoadDelayMs = 600000;
        options.localModelDialogRunner = std::move(dialogRunner);
        auto w = makeWindow(options);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        return w;
    }

    // The model manager as the settings page opens it, shown; `inspect` sees it on screen.
    void openModelManager(MyWindow2& w, const std::function<void(LocalModelDialog&)>& inspect)
    {
        bool ran = false;
        runner = [&](LocalModelDialog& dialog) {
            dialog.show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
            inspect(dialog);
            ran = true;
            dialog.hide();
            return 0;
        };
        w.show_page3();
        w.btn_local_model_manage->click();
        EXPECT_TRUE(ran);
    }

    std::function<int(LocalModelDialog&)> runner;
    std::function<int(LocalModelDialog&)> forwardingRunner()
    {
        return [this](LocalModelDialog& dialog) { return runner(dialog); };
    }

    LocalModelsInHome models{env};
};

} // namespace zev::test
