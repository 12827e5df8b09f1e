#include "extract/readers/raw_text_scan.h"

#include "common/text_cut.h"
#include "extract/text_decoding.h"
#include "foundation/logger.h"

#include <QFile>
#include <QStringList>

namespace zev {

namespace {

bool isAsciiLetter(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isIdeograph(char32_t c)
{
    return c >= 0x4E00 && c <= 0x9FFF;
}

bool isSpace(char32_t c)
{
    return (c >= 0x1C && c <= 0x1F) || QChar::isSpace(c);
}

bool startsRun(char32_t c)
{
    return isAsciiLetter(c) || isIdeograph(c);
}

bool continuesRun(char32_t c, RawScanVariant variant)
{
    if (startsRun(c) || (c >= '0' && c <= '9') || isSpace(c))
        return true;
    static const std::u32string basic = U".,;!?";
    static const std::u32string wide = U".,;!?：；。，、？！\"（）()";
    const std::u32string& set = variant == RawScanVariant::WordDocument ? basic : wide;
    return set.find(c) != std::u32string::npos;
}

// Finds runs in a stream of decoded text: a run starts with a letter or an ideograph and goes on over the
// characters of its set; it counts when it has at least `minimumFollowing` characters after its first.
class RunCollector {
public:
    RunCollector(RawScanVariant variant, int wanted)
        : m_variant(variant)
        , m_minimumFollowing(variant == RawScanVariant::WordDocument ? 5 : 15)
        , m_wanted(wanted)
    {
    }

    void feed(const QString& text)
    {
        for (char32_t c : text.toUcs4()) {
            if (done())
                return;
            if (m_inRun && continuesRun(c, m_variant)) {
                m_current.push_back(c);
                continue;
            }
            finishRun();
            if (startsRun(c)) {
                m_inRun = true;
                m_current.assign(1, c);
            }
        }
    }
    void finish() { finishRun(); }
    bool done() const { return int(m_runs.size()) >= m_wanted; }
    const QStringList& runs() const { return m_runs; }

private:
    void finishRun()
    {
        if (m_inRun && qsizetype(m_current.size()) >= m_minimumFollowing + 1 && !done())
            m_runs << QString::fromUcs4(m_current.data(), qsizetype(m_current.size()));
        m_inRun = false;
        m_current.clear();
    }

    RawScanVariant m_variant;
    int m_minimumFollowing;
    int m_wanted;
    bool m_inRun = false;
    std::u32string m_current;
    QStringList m_runs;
};

QStringList collectRuns(QFile& file, const QString& encoding, RawScanVariant variant, int wanted, bool* readFailed)
{
    auto decoder = StreamingDecoder::create(encoding);
    RunCollector collector(variant, wanted);
    if (!decoder)
        return {};
    file.seek(0);
    constexpr qint64 chunk = 1024 * 1024;
    while (!collector.done()) {
        const QByteArray bytes = file.read(chunk);
        if (bytes.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                *readFailed = true;
            collector.feed(decoder.value()->feed(nullptr, 0, true));
            break;
        }
        collector.feed(decoder.value()->feed(bytes.constData(), bytes.size(), file.atEnd()));
    }
    collector.finish();
    return collector.runs();
}

QString collapseWhiteSpace(const QString& run)
{
    return run.simplified();
}

} // namespace

ReaderResult scanRawText(const QString& path, RawScanVariant variant)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logger().debug(QStringLiteral("原始字节扫描无法读取文件: ") + file.errorString());
        return {};
    }
    const bool word = variant == RawScanVariant::WordDocument;
    const QStringList encodings = word
        ? QStringList { QStringLiteral("utf-8"), QStringLiteral("gbk"), QStringLiteral("utf-16le"), QStringLiteral("latin1") }
        : QStringList { QStringLiteral("utf-16le"), QStringLiteral("utf-8"), QStringLiteral("gbk"), QStringLiteral("latin1") };
    const int wanted = word ? 20 : 30;
    for (const QString& encoding : encodings) {
        bool readFailed = false;
        const QStringList runs = collectRuns(file, encoding, variant, wanted, &readFailed);
        if (readFailed) {
            logger().debug(QStringLiteral("原始字节扫描读取失败: ") + file.errorString());
            return {};
        }
        if (runs.size() <= 3)
            continue;
        QString text;
        if (word) {
            text = runs.join(QLatin1Char(' '));
            if (codePointCount(text.trimmed()) <= 50)
                continue;
        } else {
            QStringList pieces;
            for (const QString& run : runs) {
                const QString collapsed = collapseWhiteSpace(run);
                if (codePointCount(collapsed) > 20)
                    pieces << collapsed;
            }
            text = pieces.join(QStringLiteral("\n\n"));
            if (codePointCount(text.trimmed()) <= 100)
                continue;
            logger().info(QStringLiteral("✅ 文本提取成功，共 ") + QString::number(pieces.size()) + QStringLiteral(" 段文本"));
        }
        return { text, QStringLiteral("文本提取(") + encoding + QLatin1Char(')') };
    }
    return {};
}

} // namespace zev
