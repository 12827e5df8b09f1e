// Pins faults of the window's layout seen in screenshots: the page heading's English words ran together.
#include "window_fixture.h"

#include "foundation/translation_manager.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace zev::test {
namespace {

class WindowLayoutTest : public PageWindowTest {
protected:
    void TearDown() override { translation_manager().set_language(TranslationManager::kChinese); }

    std::unique_ptr<MyWindow2> shownWindow(const QString& language)
    {
        EXPECT_TRUE(Common::configset({ { QStringLiteral("language"), language } }));
        auto w = makeWindow();
        w->show();
        QTest::qWait(60);
        return w;
    }
};

TEST_F(WindowLayoutTest, HeadingReadsAIFileArchiveToolWithItsBlanksInEnglishOnly)
{
    auto w = shownWindow(QStringLiteral("chinese"));
    const auto gaps = [&] {
        QTest::qWait(60);
        return std::pair { w->label_3->x() - (w->label_15->geometry().right() + 1),
                           w->label_4->x() - (w->label_3->geometry().right() + 1) };
    };
    EXPECT_EQ(gaps(), std::make_pair(0, 0));

    w->show_page3();
    w->comboBox->setCurrentIndex(1);
    w->show_page1();
    EXPECT_EQ(w->label_15->text() + QLatin1Char(' ') + w->label_3->text() + QLatin1Char(' ') + w->label_4->text(),
              QStringLiteral("AI File Archive Tool"));
    const int blank = w->label_3->fontMetrics().horizontalAdvance(QLatin1Char(' '));
    ASSERT_GT(blank, 0);
    EXPECT_EQ(gaps(), std::make_pair(blank, blank));

    w->show_page3();
    w->comboBox->setCurrentIndex(0);
    w->show_page1();
    EXPECT_EQ(gaps(), std::make_pair(0, 0));
}

} // namespace
} // namespace zev::test
