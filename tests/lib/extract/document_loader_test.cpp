/*
 * Writes small txt, docx and pdf files into a scoped environment, runs each through the loader and
 * checks the records that come back. The fixture's load helper builds the request, with a limit of
 * 100000 characters unless a test passes its own. One test pins the header and body of readable
 * files, the other the empty result for paths that cannot be loaded.
 */
#include "extract/document_loader.h"

#include "support/pdf_fixture.h"
#include "support/scoped_environment.h"
#include "support/zip_fixture.h"

#include <QDir>

#include <gtest/gtest.h>

namespace zev::test {
namespace {

class DocumentLoaderTest : public ::testing::Test {
protected:
    std::vector<DocumentRecord> load(const QString& path, int maxChars = 100000)
    {
        DocumentLoadRequest request;
        request.file_path = path;
        request.max_chars = maxChars;
        return loader.load_document(request);
    }

    // Declared before the loader, so it is constructed first and destroyed last.
    ScopedTestEnvironment env;
    ContentExtractorDocumentLoader loader;
};

TEST_F(DocumentLoaderTest, ReadableFilesGiveOneRecordHeadedByTheirStem)
{
    // Two dots in the name: only the last suffix is dropped, leaving 合同.v2 in the header.
    const QString docx = writeDocx(env.path(QStringLiteral("合同.v2.docx")),
        paragraph("Service agreement between the two parties, signed in spring, covering delivery and payment terms."));
    const QString pdf = writeFile(env.path(QStringLiteral("Report.PDF")),
        makePdf({ QStringLiteral("Quarterly report of the northern sales region, first page of the summary") }));
    const QString txt = writeFile(env.path(QStringLiteral("notes.txt")), QByteArray("第一行\n第二行"));

    struct Case {
        QString path;
        QString header;
        QString bodyPart;
    };
    const Case cases[] = {
        { txt, QStringLiteral("文件名：notes\n\n"), QStringLiteral("第一行\n第二行") },
        { docx, QStringLiteral("文件名：合同.v2\n\n"), QStringLiteral("Service agreement between the two parties") },
        { pdf, QStringLiteral("文件名：Report\n\n"), QStringLiteral("Quarterly report of the northern sales region") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto records = load(c.path);
        // Stops the test here on a wrong count, since front() on an empty vector is undefined.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_TRUE(records.front().page_content.startsWith(c.header)) << records.front().page_content.toStdString();
        EXPECT_TRUE(records.front().page_content.contains(c.bodyPart)) << records.front().page_content.toStdString();
    }
    // The limit counts body characters only: 3 keeps 第一行, while the header stays whole.
    EXPECT_EQ(load(txt, 3).front().page_content, QStringLiteral("文件名：notes\n\n第一行"));
}

TEST_F(DocumentLoaderTest, MissingUnreadableAndUnknownFilesGiveNoRecord)
{
    // A directory with a txt suffix exists on disk but has no text to read.
    QDir().mkpath(env.path(QStringLiteral("folder.txt")));
    const QString paths[] = {
        env.path(QStringLiteral("gone.txt")),
        env.path(QStringLiteral("folder.txt")),
        writeFile(env.path(QStringLiteral("archive.xyz")), QByteArray("data")),
    };
    for (const QString& path : paths)
        EXPECT_TRUE(load(path).empty()) << path.toStdString();
}

} // namespace
} // namespace zev::test
