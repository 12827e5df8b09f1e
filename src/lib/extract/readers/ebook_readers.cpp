/*
 * Turns an e-book into plain text by decoding its markup parts one after another, stripping the
 * tags and joining what remains with blank lines. Both readers stop taking parts once max_chars
 * code points are gathered, then cut the text to that length and label it. An exception is caught
 * and logged and leaves an empty result, so text gathered before it is dropped.
 */
#include "extract/readers/document_readers.h"

#include "common/text_cut.h"
#include "extract/failure_text.h"
#include "extract/readers/ooxml/zip_package.h"
#include "extract/text/html_text.h"
#include "extract/text/text_decoding.h"
#include "foundation/logger.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <mobi.h>

// The e-book readers: an EPUB's XHTML members and a MOBI/AZW3 book's markup, as text.

namespace zev {

namespace {

// Whitespace alone counts as nothing read, so such a book gives an empty result without a label.
bool notBlank(const QString& text)
{
    return !text.trimmed().isEmpty();
}

ReaderResult cut(const QString& text, int maxChars, const QString& label)
{
    return { leftCodePoints(text, maxChars), label };
}

} // namespace

ReaderResult extract_epub_content(const QString& file_path, int max_chars)
{
    try {
        auto package = ZipPackage::open(file_path);
        if (!package)
            throw package.error();
        QStringList members;
        for (const QString& name : package.value()->memberNames()) {
            const bool markup = name.endsWith(QLatin1String(".xhtml")) || name.endsWith(QLatin1String(".html"))
                || name.endsWith(QLatin1String(".htm"));
            // The lower-cased name is the member's whole path, so OEBPS/Nav.xhtml is left out too.
            const QString lower = name.toLower();
            if (markup && !lower.contains(QLatin1String("toc")) && !lower.contains(QLatin1String("nav")))
                members << name;
        }
        // Sorting by path makes the text independent of the order in the archive.
        std::sort(members.begin(), members.end());
        QString text;
        for (const QString& member : members) {
            // Checked before each read, so the last member may overshoot: 4900 characters plus a
            // member of 300 pass a limit of 5000, and cut() trims the rest.
            if (codePointCount(text) >= max_chars)
                break;
            auto bytes = package.value()->read(member, kMaxXmlMemberBytes);
            // One unreadable member is skipped; the others still give their text.
            if (!bytes)
                continue;
            const QString stripped = _strip_html_tags(decodeXmlDocument(bytes.value().bytes));
            if (!stripped.isEmpty())
                text += stripped + QStringLiteral("\n\n");
        }
        if (notBlank(text))
            return cut(text, max_chars, reader_labels::kEpub);
    } catch (...) {
        logger().error(QStringLiteral("EPUB提取失败: ") + failureText(std::current_exception()));
    }
    return {};
}

ReaderResult extract_mobi_content(const QString& file_path, int max_chars)
{
    MOBIData* data = mobi_init();
    if (!data) {
        logger().error(QStringLiteral("MOBI/AZW3提取失败: 无法初始化 MOBI/AZW3 解包组件"));
        return {};
    }
    // Declared outside the try block so that the cleanup after it runs on success and failure
    // alike.
    MOBIRawml* rawml = nullptr;
    ReaderResult result;
    try {
        if (mobi_load_filename(data, QFile::encodeName(file_path).constData()) != MOBI_SUCCESS)
            throw Error(QStringLiteral("OSError"), QStringLiteral("cannot load the book"));
        if (mobi_is_encrypted(data))
            throw Error(QStringLiteral("OSError"), QStringLiteral("the book is encrypted"));
        rawml = mobi_init_rawml(data);
        if (!rawml || mobi_parse_rawml(rawml, data) != MOBI_SUCCESS)
            throw Error(QStringLiteral("OSError"), QStringLiteral("cannot unpack the book's markup"));
        // The markup is taken in memory: no temporary folder to clean up.
        QString text;
        for (const MOBIPart* part = rawml->markup; part && codePointCount(text) < max_chars; part = part->next) {
            if (part->type != T_HTML)
                continue;
            // The explicit size lets the data hold zero bytes or lack a terminator.
            const QByteArray bytes(reinterpret_cast<const char*>(part->data), qsizetype(part->size));
            const QString stripped = _strip_html_tags(decodeUtf8DroppingInvalid(bytes));
            if (!stripped.isEmpty())
                text += (text.isEmpty() ? QString() : QStringLiteral("\n\n")) + stripped;
        }
        if (notBlank(text))
            result = cut(text, max_chars, reader_labels::kMobi);
    } catch (...) {
        logger().error(QStringLiteral("MOBI/AZW3提取失败: ") + failureText(std::current_exception()));
        result = {};
    }
    // Still null if loading or the encryption check failed; after a failed parse it is set and
    // must be freed.
    if (rawml)
        mobi_free_rawml(rawml);
    mobi_free(data);
    return result;
}

} // namespace zev
