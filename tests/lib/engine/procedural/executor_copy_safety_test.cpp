// The plan executor's copies: finished in a hidden sibling before they get their name, and what a killed
// run left behind cleared by the next one.
#include "engine/procedural/procedure_executor.h"

#include "common/atomic_file.h"

#include "support/scoped_environment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zev;
using namespace zev::test;

namespace {

QByteArray contentOf(const QString& path)
{
    const Result<QByteArray> bytes = readWholeFile(path);
    return bytes.ok() ? bytes.value() : QByteArray("<missing>");
}

QStringList hiddenIn(const QString& folder)
{
    QStringList hidden;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        if (name.startsWith(QLatin1Char('.')))
            hidden << name;
    return hidden;
}

} // namespace

TEST(ExecutorCopySafety, ARunClearsTheCopiesAKilledRunLeftAndLeavesNoneOfItsOwn)
{
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("src"));
    const QString out = dir.filePath(QStringLiteral("out"));
    writeFile(src + QStringLiteral("/a.txt"), "new a");
    writeFile(src + QStringLiteral("/b.txt"), "new b");
    // A killed earlier run: its half-written copy, beside a file it had finished.
    const QString stale = writeFile(out + QStringLiteral("/docs/.zevorurud-part-999999999-0badc0de"), "half");
    writeFile(out + QStringLiteral("/docs/b.txt"), "old b");

    Plan plan;
    plan.mode = QStringLiteral("copy");
    plan.source_root = src;
    plan.output_root = out;
    plan.operations = {MkdirOp{QStringLiteral("docs")}, CopyOp{QStringLiteral("a.txt"), QStringLiteral("docs/a.txt")},
                       CopyOp{QStringLiteral("b.txt"), QStringLiteral("docs/b.txt")}};
    ProcedureExecutor executor;
    const ExecutionResult result = executor.run(plan, QStringLiteral("overwrite"));
    EXPECT_EQ(result.copy_success, 2) << result.errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(contentOf(out + QStringLiteral("/docs/a.txt")), QByteArray("new a"));
    EXPECT_EQ(contentOf(out + QStringLiteral("/docs/b.txt")), QByteArray("new b")); // replaced whole
    EXPECT_FALSE(QFile::exists(stale));
    EXPECT_TRUE(hiddenIn(out + QStringLiteral("/docs")).isEmpty()) << hiddenIn(out + QStringLiteral("/docs")).join(QLatin1Char(' ')).toStdString();
}
