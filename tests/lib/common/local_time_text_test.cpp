#include "common/local_time_text.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <thread>

using zev::currentLocalTimeText;

// Pins that the once-a-second text is the local time of now, for each format on its own (a thread that
// writes two formats in turn must not get one format's text for the other).
TEST(LocalTimeText, GivesTheLocalTimeOfNowInEachFormat)
{
    const QString formats[] = {QStringLiteral("yyyy-MM-dd HH:mm:ss"), QStringLiteral("yyyy-MM-ddTHH:mm:ss"),
        QStringLiteral("HH:mm:ss"), QStringLiteral("yyyyMMdd-HHmmss"), QStringLiteral("ss")};
    for (int round = 0; round < 3; ++round) {
        for (const QString& format : formats) {
            const QString before = QDateTime::currentDateTime().toString(format);
            const QString text = currentLocalTimeText(format);
            const QString after = QDateTime::currentDateTime().toString(format);
            EXPECT_TRUE(text == before || text == after) << format.toStdString() << ": " << text.toStdString();
        }
    }

    // The next second shows in the text.
    const QString first = currentLocalTimeText(QStringLiteral("HH:mm:ss"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_NE(currentLocalTimeText(QStringLiteral("HH:mm:ss")), first);
}
