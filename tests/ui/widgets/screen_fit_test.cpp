// Fitting a top-level widget into a screen's free area: where it goes for each kind of area and anchor, and
// what becomes of minimum and maximum sizes that do not fit.
#include "ui/widgets/screen_fit.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace zev;

namespace {

std::string describe(const QRect& r)
{
    return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()).toStdString();
}

} // namespace

TEST(ScreenFit, WhereAWindowGoesInAnArea)
{
    struct Case {
        const char* name;
        QSize wanted;
        QRect available;
        QRect anchor;
        QRect expected;
    };
    const Case cases[] = {
        {"fits: centred", {1400, 900}, {0, 0, 1920, 1080}, {}, {260, 90, 1400, 900}},
        {"exactly the area", {1366, 768}, {0, 0, 1366, 768}, {}, {0, 0, 1366, 768}},
        {"too large: the whole area", {1400, 900}, {0, 0, 1366, 768}, {}, {0, 0, 1366, 768}},
        {"too high only: keeps its width", {900, 850}, {0, 0, 1366, 768}, {}, {233, 0, 900, 768}},
        {"below a top panel", {900, 850}, {0, 27, 1366, 741}, {}, {233, 27, 900, 741}},
        {"a second screen to the right", {1400, 900}, {1920, 0, 1366, 768}, {}, {1920, 0, 1366, 768}},
        {"centred on its window", {900, 850}, {0, 0, 1920, 1080}, {260, 90, 1400, 900}, {510, 115, 900, 850}},
        {"a window near the corner: pushed back in", {600, 400}, {0, 0, 1920, 1080}, {1500, 0, 400, 300}, {1320, 0, 600, 400}},
        {"a window partly off the area's left", {600, 400}, {0, 0, 1920, 1080}, {-300, 500, 400, 300}, {0, 450, 600, 400}},
    };
    for (const Case& c : cases) {
        const QRect placed = fittedGeometry(c.wanted, c.available, c.anchor);
        EXPECT_EQ(placed, c.expected) << c.name << ": " << describe(placed);
        EXPECT_TRUE(c.available.contains(placed)) << c.name;
    }
}

TEST(ScreenFit, AMinimumThatDoesNotFitComesDownToWhatTheContentsNeed)
{
    // A dialog like the model manager: minimum 800x780, opened at 900x850, its contents a column whose
    // foot holds the Close button.
    QDialog dialog;
    auto* column = new QVBoxLayout(&dialog);
    auto* body = new QLabel(QStringLiteral("body"), &dialog);
    body->setMinimumHeight(300);
    column->addWidget(body);
    auto* close = new QPushButton(QStringLiteral("Close"), &dialog);
    column->addWidget(close);
    dialog.setMinimumSize(800, 780);
    dialog.resize(900, 850);
    const int need = column->totalMinimumSize().height();
    ASSERT_LT(need, 768);

    fitIntoArea(&dialog, QRect(0, 0, 1366, 768));
    EXPECT_EQ(dialog.minimumSize(), QSize(800, need)); // the width fitted, so it stays
    EXPECT_EQ(dialog.geometry(), QRect(233, 0, 900, 768));

    // Where everything fits, nothing but the place changes.
    QDialog roomy;
    roomy.setMinimumSize(800, 780);
    roomy.resize(900, 850);
    fitIntoArea(&roomy, QRect(0, 0, 1920, 1080));
    EXPECT_EQ(roomy.minimumSize(), QSize(800, 780));
    EXPECT_EQ(roomy.geometry(), QRect(510, 115, 900, 850));

    // A fixed size larger than the area: fixed at the area.
    QWidget fixed;
    fixed.setFixedSize(1400, 900);
    fitIntoArea(&fixed, QRect(0, 0, 1366, 768));
    EXPECT_EQ(fixed.maximumSize(), QSize(1366, 768));
    EXPECT_EQ(fixed.geometry(), QRect(0, 0, 1366, 768));
}
