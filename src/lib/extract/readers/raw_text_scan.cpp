#include "extract/readers/raw_text_scan.h"

#include "common/text_cut.h"
#include "extract/text/text_decoding.h"
#include "foundation/logger.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <vector>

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

// Accented Latin letters ("é", "ß", "ł") belong to a word: without them a latin1 reading, the one that suits
// Western European text, would break every such word apart.
bool isLatinLetter(char32_t c)
{
    return c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7;
}

bool continuesRun(char32_t c, RawScanVariant variant)
{
    if (startsRun(c) || isLatinLetter(c) || (c >= '0' && c <= '9') || isSpace(c))
        return true;
    // A hyphen belongs to the text ("e-mail", "2024-03"), it does not end a run.
    static const std::u32string basic = U".,;!?-";
    static const std::u32string wide = U".,;!?-：；。，、？！\"（）()";
    const std::u32string& set = variant == RawScanVariant::WordDocument ? basic : wide;
    return set.find(c) != std::u32string::npos;
}

// Where a decoder dropped bytes that do not decode.
constexpr char32_t kDropMark = StreamingDecoder::kDroppedMark;

// UTF-16 text read one byte off its alignment comes out as code points U+xx00 (each character's byte paired
// with the zero byte before it), and 8-bit text read as UTF-16 as code points made of two text bytes
// (printable ASCII or Latin-1 letters): either way "ideographs" that are no text. The first and the last
// code point may pair a text byte with the bytes around the text, so they are not looked at. Real UTF-16 runs fail both tests: their spaces
// and Latin letters are U+00xx, and few ideographs have either form, let alone all of a run's.
bool byteShifted(const std::u32string& run)
{
    return std::all_of(run.begin() + 1, run.end() - 1, [](char32_t c) { return (c & 0xFF) == 0; });
}

bool eightBitPairs(const std::u32string& run)
{
    const auto textByte = [](char32_t byte) { return (byte >= 0x20 && byte <= 0x7E) || byte >= 0xA0; };
    return std::all_of(run.begin() + 1, run.end() - 1, [&](char32_t c) { return c <= 0xFFFF && textByte(c >> 8) && textByte(c & 0xFF); });
}

struct Run {
    QString text;
    qint64 position = 0; // where it starts: a byte offset for UTF-16, otherwise the order found
    bool dropped = false; // bytes that do not decode were dropped between its characters
};

// Finds runs in a stream of decoded text: a run starts with a letter or an ideograph and goes on over the
// characters of its set; it counts when it has at least `minimumFollowing` characters after its first.
// A dropped byte inside a run joins the characters either side, and the run remembers it.
class RunCollector {
public:
    RunCollector(RawScanVariant variant, int wanted, bool utf16 = false)
        : m_variant(variant)
        , m_utf16(utf16)
        , m_minimumFollowing(variant == RawScanVariant::WordDocument ? 5 : 15)
        , m_wanted(wanted)
    {
    }

    void feed(char32_t c, qint64 position)
    {
        if (done())
            return;
        if (c == kDropMark) {
            m_pendingDrop = m_inRun;
            return;
        }
        if (m_inRun && continuesRun(c, m_variant)) {
            m_current.push_back(c);
            m_dropped = m_dropped || m_pendingDrop;
            m_pendingDrop = false;
            return;
        }
        finishRun();
        if (startsRun(c)) {
            m_inRun = true;
            m_current.assign(1, c);
            m_start = position;
        }
    }
    void feed(const QString& text)
    {
        for (char32_t c : text.toUcs4())
            feed(c, m_order++);
    }
    void finish() { finishRun(); }
    bool done() const { return int(m_runs.size()) >= m_wanted; }
    std::vector<Run> takeRuns() { return std::move(m_runs); }

private:
    void finishRun()
    {
        if (m_inRun && qsizetype(m_current.size()) >= m_minimumFollowing + 1 && !done() && !byteShifted(m_current)
            && !(m_utf16 && eightBitPairs(m_current)))
            m_runs.push_back({ QString::fromUcs4(m_current.data(), qsizetype(m_current.size())), m_start, m_dropped });
        m_inRun = false;
        m_pendingDrop = false;
        m_dropped = false;
        m_current.clear();
    }

    RawScanVariant m_variant;
    bool m_utf16;
    int m_minimumFollowing;
    int m_wanted;
    bool m_inRun = false;
    bool m_pendingDrop = false;
    bool m_dropped = false;
    qint64 m_start = 0;
    qint64 m_order = 0;
    std::u32string m_current;
    std::vector<Run> m_runs;
};

constexpr qint64 kChunkBytes = 1024 * 1024; // even, so UTF-16 pairs never straddle two chunks

std::vector<Run> collectIcuRuns(QFile& file, const QString& encoding, RawScanVariant variant, int wanted, bool* readFailed)
{
    RunCollector collector(variant, wanted);
    auto decoder = StreamingDecoder::create(encoding, StreamingDecoder::InvalidBytes::Mark);
    if (!decoder)
        return {};
    file.seek(0);
    while (!collector.done()) {
        const QByteArray bytes = file.read(kChunkBytes);
        if (bytes.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                *readFailed = true;
            collector.feed(decoder.value()->feed(nullptr, 0, true));
            break;
        }
        collector.feed(decoder.value()->feed(bytes.constData(), bytes.size(), file.atEnd()));
    }
    collector.finish();
    return collector.takeRuns();
}

// UTF-16LE read from byte `alignment` (0 or 1) on; each run knows the byte offset it starts at.
std::vector<Run> collectUtf16Runs(QFile& file, int alignment, RawScanVariant variant, int wanted, bool* readFailed)
{
    RunCollector collector(variant, wanted, true);
    file.seek(alignment);
    qint64 offset = alignment;
    char16_t high = 0; // a high surrogate waiting for its pair
    qint64 highOffset = 0;
    while (!collector.done()) {
        const QByteArray bytes = file.read(kChunkBytes);
        if (bytes.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                *readFailed = true;
            break;
        }
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
        for (qsizetype i = 0; i + 1 < bytes.size(); i += 2, offset += 2) {
            const char16_t unit = char16_t(data[i] | (data[i + 1] << 8));
            if (high) {
                const char16_t pending = high;
                high = 0;
                if (QChar::isLowSurrogate(unit)) {
                    collector.feed(QChar::surrogateToUcs4(pending, unit), highOffset);
                    continue;
                }
                collector.feed(kDropMark, highOffset);
            }
            if (QChar::isHighSurrogate(unit)) {
                high = unit;
                highOffset = offset;
            } else if (QChar::isLowSurrogate(unit)) {
                collector.feed(kDropMark, offset);
            } else {
                collector.feed(char32_t(unit), offset);
            }
        }
        offset += bytes.size() % 2;
    }
    collector.finish();
    return collector.takeRuns();
}

// The runs of one encoding in file order, at most `wanted`. UTF-16 text lies at even and at odd offsets in
// the same file (records of odd length shift everything after them), so both alignments are read.
std::vector<Run> collectRuns(QFile& file, const QString& encoding, RawScanVariant variant, int wanted, bool* readFailed)
{
    if (encoding != QLatin1String("utf-16le"))
        return collectIcuRuns(file, encoding, variant, wanted, readFailed);
    std::vector<Run> runs = collectUtf16Runs(file, 0, variant, wanted, readFailed);
    std::vector<Run> odd = collectUtf16Runs(file, 1, variant, wanted, readFailed);
    runs.insert(runs.end(), std::make_move_iterator(odd.begin()), std::make_move_iterator(odd.end()));
    std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.position < b.position; });
    if (int(runs.size()) > wanted)
        runs.resize(size_t(wanted));
    return runs;
}

QString collapseWhiteSpace(const QString& run)
{
    return run.simplified();
}

struct Candidate {
    QString text;
    QString encoding;
    int pieces = 0;
    bool dropped = false; // some run of the text lost bytes that did not decode
};

// The text of one encoding's runs when they pass the variant's test.
std::optional<Candidate> candidateOf(const std::vector<Run>& runs, const QString& encoding, RawScanVariant variant)
{
    if (runs.size() <= 3)
        return std::nullopt;
    Candidate candidate { {}, encoding, 0, false };
    QStringList pieces;
    for (const Run& run : runs) {
        const QString piece = variant == RawScanVariant::WordDocument ? run.text : collapseWhiteSpace(run.text);
        if (variant == RawScanVariant::Presentation && codePointCount(piece) <= 20)
            continue;
        pieces << piece;
        candidate.dropped = candidate.dropped || run.dropped;
    }
    candidate.pieces = int(pieces.size());
    candidate.text = pieces.join(variant == RawScanVariant::WordDocument ? QStringLiteral(" ") : QStringLiteral("\n\n"));
    const int needed = variant == RawScanVariant::WordDocument ? 50 : 100;
    if (codePointCount(candidate.text.trimmed()) <= needed)
        return std::nullopt;
    return candidate;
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
    // The first encoding that passes wins, unless it lost bytes inside its runs (a cp1252 "é" read as UTF-8):
    // then a later encoding that passes without losing any is the better reading.
    std::optional<Candidate> chosen;
    for (const QString& encoding : encodings) {
        bool readFailed = false;
        const std::vector<Run> runs = collectRuns(file, encoding, variant, wanted, &readFailed);
        if (readFailed) {
            logger().debug(QStringLiteral("原始字节扫描读取失败: ") + file.errorString());
            return {};
        }
        std::optional<Candidate> candidate = candidateOf(runs, encoding, variant);
        if (!candidate)
            continue;
        if (!chosen)
            chosen = candidate;
        if (!candidate->dropped) {
            chosen = candidate;
            break;
        }
    }
    if (!chosen)
        return {};
    if (!word)
        logger().info(QStringLiteral("✅ 文本提取成功，共 ") + QString::number(chosen->pieces) + QStringLiteral(" 段文本"));
    return { chosen->text, QStringLiteral("文本提取(") + chosen->encoding + QLatin1Char(')') };
}

} // namespace zev
