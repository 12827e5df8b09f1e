#include "jobs/rename_answer_book.h"

#include <gtest/gtest.h>

namespace zev::test {
namespace {

QStringList flatten(const InsertionOrderedMap<QString>& m)
{
    QStringList out;
    for (const auto& [k, v] : m)
        out << k + QLatin1Char('=') + v;
    return out;
}

TEST(RenameAnswerBook, LastAnswerCountsDeletedFilesNeverReturnOrderIsFirstAnswer)
{
    RenameAnswerBook book;
    book.beginJob();
    book.noteJobReport(QStringLiteral("/b"));
    book.setRetryAnswer(QStringLiteral("/a"), QStringLiteral("retry-a")); // retry before the job reports /a
    book.noteJobReport(QStringLiteral("/a"));                             // job's answer is later: it counts
    book.noteJobReport(QStringLiteral("/c"));
    book.setRetryAnswer(QStringLiteral("/c"), QStringLiteral("retry-c")); // retry after the job's report: it counts
    book.noteJobReport(QStringLiteral("/d"));
    book.removeFile(QStringLiteral("/d")); // row deleted while the job runs

    InsertionOrderedMap<QString> jobMap;
    for (const char* p : {"/a", "/b", "/c", "/d", "/e"})
        jobMap.insert_or_assign(QString::fromUtf8(p), QStringLiteral("job") + QString::fromUtf8(p));
    book.adoptJobMap(jobMap);

    EXPECT_EQ(flatten(book.entries()),
              (QStringList{QStringLiteral("/b=job/b"), QStringLiteral("/a=job/a"), QStringLiteral("/c=retry-c"),
                           QStringLiteral("/e=job/e")}));

    // After the job: a retry replaces its file's answer in place; a delete takes it out.
    book.setRetryAnswer(QStringLiteral("/b"), QStringLiteral("again"));
    book.removeFile(QStringLiteral("/e"));
    EXPECT_EQ(flatten(book.entries()),
              (QStringList{QStringLiteral("/b=again"), QStringLiteral("/a=job/a"), QStringLiteral("/c=retry-c")}));
    book.clear();
    EXPECT_TRUE(book.isEmpty());
}

} // namespace
} // namespace zev::test
