#include "extract/text/text_decoding.h"

#include "common/text_cut.h"
#include "extract/text/legacy_encoding_detection.h"

#include <QHash>
#include <QIODevice>
#include <QRegularExpression>
#include <QStringDecoder>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <iconv.h>

namespace zev {

namespace {

void markInvalidBytes(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason, UErrorCode* error)
{
    if (reason > UCNV_IRREGULAR) // reset, close, clone: nothing to write
        return;
    const UChar mark = StreamingDecoder::kDroppedMark;
    *error = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &mark, 1, 0, error);
}

// An ESC in ISO-2022 text that starts no escape sequence of it (a lone one, a terminal's colour code, a
// damaged designation) is the character it is in ASCII, as iconv reads it, and the text after it goes on in
// its character set. Any other bytes that do not decode are marked when `context` is set, else dropped.
void keepStrayEscapes(const void* context, UConverterToUnicodeArgs* args, const char* units, int32_t length,
    UConverterCallbackReason reason, UErrorCode* error)
{
    if (reason > UCNV_IRREGULAR)
        return;
    if (*error == U_ILLEGAL_ESCAPE_SEQUENCE && length == 1 && units[0] == '\x1B') {
        const UChar escape = 0x1B;
        *error = U_ZERO_ERROR;
        ucnv_cbToUWriteUChars(args, &escape, 1, 0, error);
    } else if (context) {
        markInvalidBytes(nullptr, args, units, length, reason, error);
    } else {
        UCNV_TO_U_CALLBACK_SKIP(nullptr, args, units, length, reason, error);
    }
}

} // namespace

class StreamingDecoder::Backend {
public:
    virtual ~Backend() = default;
    virtual QString feed(const char* data, qsizetype size, bool last) = 0;
};

namespace {

// The JIS X 0208 codes 0x2141, 0x2142, 0x215D, 0x2171, 0x2172 and 0x224C: what ICU's ISO-2022-JP gives for
// them, and what the standard gives.
void toJisStandardForms(QString& text)
{
    static const std::pair<char16_t, char16_t> forms[] = {
        { 0xFF5E, 0x301C }, { 0x2225, 0x2016 }, { 0xFF0D, 0x2212 }, { 0xFFE0, 0x00A2 }, { 0xFFE1, 0x00A3 }, { 0xFFE2, 0x00AC },
    };
    for (QChar& c : text)
        for (const auto& [icu, standard] : forms)
            if (c.unicode() == icu)
                c = QChar(standard);
}

class IcuBackend final : public StreamingDecoder::Backend {
public:
    // Null when ICU does not know the encoding.
    static std::unique_ptr<IcuBackend> open(const QString& encoding, StreamingDecoder::InvalidBytes invalid)
    {
        UErrorCode status = U_ZERO_ERROR;
        UConverter* converter = ucnv_open(encoding.toLatin1().constData(), &status);
        if (U_FAILURE(status) || !converter) {
            if (converter)
                ucnv_close(converter);
            return nullptr;
        }
        status = U_ZERO_ERROR;
        const char* name = ucnv_getName(converter, &status);
        const bool iso2022 = U_SUCCESS(status) && name && QByteArray(name).startsWith("ISO_2022,");
        const bool jis = iso2022 && QByteArray(name).startsWith("ISO_2022,locale=ja");
        const bool mark = invalid == StreamingDecoder::InvalidBytes::Mark;
        status = U_ZERO_ERROR;
        static const char markContext = 0; // any address: "mark"
        if (iso2022)
            ucnv_setToUCallBack(converter, keepStrayEscapes, mark ? &markContext : nullptr, nullptr, nullptr, &status);
        else if (mark)
            ucnv_setToUCallBack(converter, markInvalidBytes, nullptr, nullptr, nullptr, &status);
        else
            ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_SKIP, nullptr, nullptr, nullptr, &status);
        return std::unique_ptr<IcuBackend>(new IcuBackend(converter, jis));
    }

    ~IcuBackend() override { ucnv_close(m_converter); }

    QString feed(const char* data, qsizetype size, bool last) override
    {
        const qsizetype bytes = std::max<qsizetype>(size, 0);
        // Decoded straight into the text, which starts as large as almost any input gives (a byte gives at most
        // one UTF-16 unit but in rare encodings, the margin takes a character held over from the piece before)
        // and grows where that is not enough.
        QString out(bytes + 64, Qt::Uninitialized);
        qsizetype written = 0;
        const char* source = data;
        const char* sourceEnd = data + bytes;
        for (;;) {
            UChar* const begin = reinterpret_cast<UChar*>(out.data()) + written;
            UChar* target = begin;
            UErrorCode status = U_ZERO_ERROR;
            ucnv_toUnicode(m_converter, &target, reinterpret_cast<UChar*>(out.data()) + out.size(), &source, sourceEnd, nullptr, last, &status);
            written += target - begin;
            if (status != U_BUFFER_OVERFLOW_ERROR)
                break; // any other failure of a skipping converter leaves nothing more to decode
            out.resize(out.size() * 2);
        }
        out.truncate(written);
        if (m_jisStandardForms)
            toJisStandardForms(out);
        return out;
    }

private:
    IcuBackend(UConverter* converter, bool jisStandardForms) : m_converter(converter), m_jisStandardForms(jisStandardForms) { }
    UConverter* m_converter; // owned
    bool m_jisStandardForms; // see StreamingDecoder::create()
};

// The C library's converter, for encodings ICU has no table for. It writes UTF-8, whole characters at a time.
class IconvBackend final : public StreamingDecoder::Backend {
public:
    // Null when iconv does not know the encoding. A name with a "//" suffix (//TRANSLIT, //IGNORE) or none at
    // all (the locale's own encoding for iconv) names no encoding here.
    static std::unique_ptr<IconvBackend> open(const QString& encoding, StreamingDecoder::InvalidBytes invalid)
    {
        const QByteArray name = encoding.toLatin1();
        if (name.trimmed().isEmpty() || name.contains('/'))
            return nullptr;
        const iconv_t converter = iconv_open("UTF-8", name.constData());
        if (converter == iconv_t(-1))
            return nullptr;
        return std::unique_ptr<IconvBackend>(new IconvBackend(converter, invalid == StreamingDecoder::InvalidBytes::Mark));
    }

    ~IconvBackend() override { iconv_close(m_converter); }

    QString feed(const char* data, qsizetype size, bool last) override
    {
        m_pending.append(data, std::max<qsizetype>(size, 0));
        QByteArray out(m_pending.size() * 3 + 16, Qt::Uninitialized);
        qsizetype written = 0;
        char* source = m_pending.data();
        size_t sourceLeft = size_t(m_pending.size());
        const auto appendMark = [&] {
            if (!m_mark)
                return;
            if (out.size() - written < 3)
                out.resize(out.size() * 2 + 3);
            std::memcpy(out.data() + written, "\xEF\xBF\xBD", 3); // U+FFFD
            written += 3;
        };
        while (sourceLeft > 0) {
            char* target = out.data() + written;
            size_t targetLeft = size_t(out.size() - written);
            const size_t converted = iconv(m_converter, &source, &sourceLeft, &target, &targetLeft);
            written = target - out.data();
            if (converted != size_t(-1))
                break;
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
            } else if (errno == EINVAL) { // a character the chunk's end cuts short
                if (!last)
                    break; // waits for its other bytes
                appendMark();
                sourceLeft = 0;
            } else { // EILSEQ: a byte that starts no character of the encoding
                appendMark();
                ++source;
                --sourceLeft;
            }
        }
        m_pending = QByteArray(source, qsizetype(sourceLeft));
        if (last) {
            m_pending.clear();
            iconv(m_converter, nullptr, nullptr, nullptr, nullptr); // back to the initial shift state
        }
        return QString::fromUtf8(out.constData(), written);
    }

private:
    IconvBackend(iconv_t converter, bool mark) : m_converter(converter), m_mark(mark) { }
    iconv_t m_converter; // owned
    bool m_mark;
    QByteArray m_pending; // the start of a character the last chunk cut short
};

} // namespace

Result<std::unique_ptr<StreamingDecoder>> StreamingDecoder::create(const QString& encoding, InvalidBytes invalid)
{
    std::unique_ptr<Backend> backend = IcuBackend::open(encoding, invalid);
    if (!backend)
        backend = IconvBackend::open(encoding, invalid);
    if (!backend)
        return Error(QStringLiteral("OSError"), QStringLiteral("unknown encoding %1").arg(encoding));
    return std::unique_ptr<StreamingDecoder>(new StreamingDecoder(std::move(backend)));
}

StreamingDecoder::StreamingDecoder(std::unique_ptr<Backend> backend) : m_backend(std::move(backend)) { }

StreamingDecoder::~StreamingDecoder() = default;

QString StreamingDecoder::feed(const char* data, qsizetype size, bool last)
{
    return m_backend->feed(data, size, last);
}

QString decodeDroppingInvalid(const QByteArray& bytes, const QString& encoding)
{
    auto decoder = StreamingDecoder::create(encoding);
    if (!decoder)
        return {};
    return decoder.value()->feed(bytes.constData(), bytes.size(), true);
}

QString decodeMarkingInvalid(const QByteArray& bytes, const QString& encoding)
{
    auto decoder = StreamingDecoder::create(encoding, StreamingDecoder::InvalidBytes::Mark);
    if (!decoder)
        return {};
    return decoder.value()->feed(bytes.constData(), bytes.size(), true);
}

namespace {

bool startsWith(const QByteArray& bytes, std::initializer_list<unsigned char> prefix)
{
    if (bytes.size() < qsizetype(prefix.size()))
        return false;
    qsizetype i = 0;
    for (unsigned char byte : prefix)
        if (static_cast<unsigned char>(bytes.at(i++)) != byte)
            return false;
    return true;
}

// Text in UTF-8, or in UTF-8 that a few stray bytes spoil (a byte of another encoding pasted in): its
// multi-byte characters outnumber the sequences that do not decode at least four to one. The charset
// detector names a single-byte encoding for the spoilt kind, which would misread every character the stray
// bytes did not touch. Text in another encoding decodes mostly as errors.
bool mostlyUtf8(const QByteArray& sample)
{
    QStringDecoder decoder(QStringDecoder::Utf8); // stateful: a sequence cut off at the end is no error
    const QString decoded = decoder.decode(sample);
    qsizetype characters = 0;
    qsizetype errors = 0;
    for (const QChar c : decoded) {
        if (c.unicode() == 0xFFFD)
            ++errors;
        else if (c.unicode() >= 0x80 && !c.isLowSurrogate())
            ++characters;
    }
    return characters >= 4 * errors;
}

// The name ICU's charset detector gives first (see icuEncodingGuesses); empty when it names nothing.
QString detectedByIcu(const QByteArray& sample)
{
    const std::vector<EncodingGuess> guesses = icuEncodingGuesses(sample);
    return guesses.empty() ? QString() : guesses.front().name;
}

// Text in a 7-bit ISO-2022 encoding (ISO-2022-JP mail and pages, also -KR and -CN): only ASCII bytes, with
// escape sequences that switch to another character set. As ASCII it is valid UTF-8 with its escapes kept, so
// it is told apart before: by the designations of one encoding's double-byte sets (a switch to one of JIS's,
// or ISO-2022-KR's or -CN's with a shift out to it), which hold where other escapes (a terminal's colour
// codes, a lone ESC, one cut or damaged at the end) outnumber them; where several encodings' are found, or
// none, by ICU's detector, which recognises the sequences, then by the designations in that order.
// (ISO-2022-KR designates its set once at the start, so one damaged escape is as many as the detector finds
// right, and it gives up.)
std::optional<QString> iso2022(const QByteArray& sample)
{
    bool switches = false;    // an escape that designates a character set
    bool jisDoubleByte = false; // ESC $ @, ESC $ B or ESC $ ( D
    bool korean = false;      // ESC $ ) C: KS X 1001 as the set SO shifts to
    bool chinese = false;     // ESC $ ) A, ESC $ ) G, ESC $ ) E: GB 2312, CNS 11643 plane 1, ISO-IR-165
    bool shiftOut = false;    // SO
    const qsizetype size = sample.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char byte = sample[i];
        if (static_cast<unsigned char>(byte) >= 0x80 || byte == '\0')
            return std::nullopt;
        shiftOut = shiftOut || byte == '\x0E';
        if (byte != '\x1B' || i + 2 >= size)
            continue;
        const char next = sample[i + 1];
        const char third = sample[i + 2];
        const char fourth = i + 3 < size ? sample[i + 3] : '\0';
        switches = switches || next == '$' || next == '(';
        jisDoubleByte = jisDoubleByte || (next == '$' && (third == '@' || third == 'B' || (third == '(' && fourth == 'D')));
        korean = korean || (next == '$' && third == ')' && fourth == 'C');
        chinese = chinese || (next == '$' && third == ')' && (fourth == 'A' || fourth == 'G' || fourth == 'E'));
    }
    if (!switches)
        return std::nullopt;
    const auto designated = [&]() -> std::optional<QString> {
        if (jisDoubleByte)
            return QStringLiteral("ISO-2022-JP");
        if (korean && shiftOut)
            return QStringLiteral("ISO-2022-KR");
        if (chinese && shiftOut)
            return QStringLiteral("ISO-2022-CN");
        return std::nullopt;
    };
    // The designations of one of the encodings' double-byte sets alone tell it without ICU's detector, whose
    // reading of the sample costs more than the rest of the detection: it is asked where those of several
    // are found, or none.
    if (int(jisDoubleByte) + int(korean) + int(chinese) == 1)
        if (std::optional<QString> encoding = designated())
            return encoding;
    const QString detected = detectedByIcu(sample);
    if (detected.startsWith(QLatin1String("ISO-2022-"), Qt::CaseInsensitive) && StreamingDecoder::create(detected))
        return detected;
    return designated();
}

bool isAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
}

} // namespace

std::optional<TextEncoding> byteOrderMark(const QByteArray& bytes)
{
    if (startsWith(bytes, { 0xEF, 0xBB, 0xBF }))
        return TextEncoding { QStringLiteral("utf-8"), 3 };
    if (startsWith(bytes, { 0xFF, 0xFE, 0x00, 0x00 }))
        return TextEncoding { QStringLiteral("UTF-32LE"), 4 };
    if (startsWith(bytes, { 0x00, 0x00, 0xFE, 0xFF }))
        return TextEncoding { QStringLiteral("UTF-32BE"), 4 };
    if (startsWith(bytes, { 0xFF, 0xFE }))
        return TextEncoding { QStringLiteral("UTF-16LE"), 2 };
    if (startsWith(bytes, { 0xFE, 0xFF }))
        return TextEncoding { QStringLiteral("UTF-16BE"), 2 };
    return std::nullopt;
}

TextEncoding detectTextEncoding(const QByteArray& sample)
{
    const QByteArray head = sample.left(kEncodingSampleBytes);
    if (std::optional<TextEncoding> marked = byteOrderMark(head))
        return *marked;
    if (std::optional<QString> escaped = iso2022(head))
        return { *escaped, 0 };
    // NUL bytes are valid UTF-8 but never stand in a text: without a mark they mean UTF-16 (or UTF-32), which
    // ICU's charset detector recognises.
    const bool wide = head.contains('\0');
    if (!wide && mostlyUtf8(head))
        return { QStringLiteral("utf-8"), 0 };
    const QString detected = wide ? detectedByIcu(head) : detectLegacyEncoding(head);
    if (!detected.isEmpty())
        return { detected, 0 };
    return { QStringLiteral("utf-8"), 0 };
}

Result<QString> readDecodedText(QIODevice& device, qsizetype maxChars)
{
    const QByteArray sample = device.read(kEncodingSampleBytes);
    if (sample.isEmpty() && !device.atEnd())
        return Error(QStringLiteral("OSError"), device.errorString());
    const TextEncoding encoding = detectTextEncoding(sample);
    auto decoder = StreamingDecoder::create(encoding.name);
    if (!decoder)
        return decoder.error();
    const bool all = maxChars < 0;
    QString text = decoder.value()->feed(sample.constData() + encoding.bomLength, sample.size() - encoding.bomLength, device.atEnd());
    // Reads only as far as the limit needs: no encoding takes more than 4 bytes for a character.
    const qint64 chunk = all ? qint64(1024 * 1024) : std::max<qint64>(4096, qint64(maxChars) * 4 + 4);
    while (!device.atEnd() && (all || codePointCount(text) < maxChars)) {
        const QByteArray bytes = device.read(chunk);
        if (bytes.isEmpty()) {
            if (!device.atEnd())
                return Error(QStringLiteral("OSError"), device.errorString());
            break;
        }
        text += decoder.value()->feed(bytes.constData(), bytes.size(), device.atEnd());
    }
    return text;
}

namespace {

// What `property` says of ICU's converter of the encoding; false where ICU does not know it.
template <typename Property>
bool icuConverterIs(const QString& encoding, Property property)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(encoding.toLatin1().constData(), &status);
    if (U_FAILURE(status) || !converter) {
        if (converter)
            ucnv_close(converter);
        return false;
    }
    const bool is = property(converter);
    ucnv_close(converter);
    return is;
}

} // namespace

bool isSevenBitEncoding(const QString& encoding)
{
    return icuConverterIs(encoding, [](UConverter* converter) {
        const UConverterType type = ucnv_getType(converter);
        return type == UCNV_ISO_2022 || type == UCNV_HZ || type == UCNV_UTF7;
    });
}

bool isMultiByteEncoding(const QString& encoding)
{
    return icuConverterIs(encoding, [](UConverter* converter) { return ucnv_getMaxCharSize(converter) > 1; });
}

QString encodingForLabel(const QByteArray& label)
{
    const QByteArray name = label.trimmed().toLower();
    if (name.isEmpty())
        return {};
    // Labels whose pages hold more than ICU's converter of that name reads, as browsers take them.
    static const QHash<QByteArray, QString> families = [] {
        const std::pair<const char*, std::vector<const char*>> table[] = {
            { "utf-8", { "utf-8", "utf8", "unicode-1-1-utf-8", "utf-16", "utf-16le", "utf-16be", "utf-32", "utf-32le",
                           "utf-32be", "unicode", "ucs-2", "csunicode", "iso-10646-ucs-2", "unicodefeff", "unicodefffe" } },
            { "GB18030", { "gb18030", "gbk", "x-gbk", "gb2312", "gb_2312", "gb_2312-80", "csgb2312", "chinese",
                             "iso-ir-58", "csiso58gb231280", "euc-cn", "cp936", "windows-936", "ms936" } },
            { "Big5-HKSCS", { "big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5" } },
            { "windows-949", { "euc-kr", "cseuckr", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601", "ksc_5601",
                                 "korean", "iso-ir-149", "csksc56011987", "windows-949" } },
            { "windows-1252", { "iso-8859-1", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "latin1", "l1",
                                  "csisolatin1", "iso-ir-100", "cp819", "ibm819", "ascii", "us-ascii", "ansi_x3.4-1968",
                                  "cp1252", "windows-1252", "x-cp1252", "x-user-defined" } },
        };
        QHash<QByteArray, QString> byLabel;
        for (const auto& [encoding, labels] : table)
            for (const char* label : labels)
                byLabel.insert(QByteArray(label), QString::fromLatin1(encoding));
        return byLabel;
    }();
    if (const auto known = families.constFind(name); known != families.constEnd())
        return known.value();
    const QString other = QString::fromLatin1(name);
    return StreamingDecoder::create(other) ? other : QString();
}

QByteArrayView withoutCutUtf8Sequence(QByteArrayView bytes)
{
    qsizetype start = bytes.size();
    while (start > 0 && bytes.size() - start < 4 && (static_cast<unsigned char>(bytes[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start > 0) {
        const auto lead = static_cast<unsigned char>(bytes[start - 1]);
        const qsizetype length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (length > 1 && bytes.size() - (start - 1) < length)
            return bytes.first(start - 1);
    }
    return bytes;
}

TextEncoding documentEncoding(const QByteArray& bytes, const QByteArray& declaredLabel, UndeclaredEncoding undeclared)
{
    if (std::optional<TextEncoding> marked = byteOrderMark(bytes))
        return *marked;
    QString encoding = encodingForLabel(declaredLabel);
    // A 7-bit encoding's text is valid UTF-8 too, as ASCII with its escapes kept: its declaration wins unless
    // the bytes hold UTF-8's own.
    if (!encoding.isEmpty() && encoding != QLatin1String("utf-8") && !(isSevenBitEncoding(encoding) && isAscii(bytes))
        && withoutCutUtf8Sequence(bytes).isValidUtf8())
        encoding = QStringLiteral("utf-8");
    if (encoding.isEmpty())
        encoding = undeclared == UndeclaredEncoding::Detect ? detectTextEncoding(bytes).name : QStringLiteral("utf-8");
    return { encoding, 0 };
}

QString decodeDocument(const QByteArray& bytes, const QByteArray& declaredLabel, UndeclaredEncoding undeclared)
{
    const TextEncoding encoding = documentEncoding(bytes, declaredLabel, undeclared);
    return decodeDroppingInvalid(encoding.bomLength > 0 ? bytes.mid(encoding.bomLength) : bytes, encoding.name);
}

QString decodeXmlDocument(const QByteArray& bytes)
{
    QByteArray declared;
    // <?xml version="1.0" encoding="..."?>, the first thing of the document when it is there
    const qsizetype declarationEnd = bytes.startsWith("<?xml") ? bytes.left(1024).indexOf("?>") : -1;
    if (declarationEnd > 0) {
        const QByteArray declaration = bytes.left(declarationEnd);
        static const QRegularExpression encoding(QStringLiteral("\\sencoding\\s*=\\s*([\"'])([A-Za-z0-9._:-]+)\\1"));
        const QRegularExpressionMatch match = encoding.match(QString::fromLatin1(declaration));
        if (match.hasMatch())
            declared = match.captured(2).toLatin1();
    }
    return decodeDocument(bytes, declared, UndeclaredEncoding::Utf8);
}

} // namespace zev
