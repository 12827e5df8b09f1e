#include "extract/text/rtf_text.h"

#include "common/current_stop.h"
#include "extract/text/text_decoding.h"

#include <QIODevice>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace zev {

namespace {

// Groups nested deeper than this are skipped whole: no document needs them, and each level costs memory.
constexpr size_t kMaxGroupDepth = 4096;
// Bytes of one run of text decoded at once, so that the limit is noticed in a long run without markup.
constexpr qsizetype kMaxPendingBytes = 4096;

// What the text of a group is.
enum class Destination {
    Body,      // visible text
    FontTable, // the font table: its control words describe fonts, its text names them
    Skipped,   // nothing of the group (and of the groups inside it) is text
};

struct Group {
    Destination destination = Destination::Body;
    int unicodeSkip = 1; // \ucN: bytes of the fallback after each \uN
    int font = -1;       // \fN, -1 for the document's default font
    bool hidden = false; // \v
    bool ignorable = false; // the group began with \*: a destination this reader does not know is skipped
    bool startOfGroup = true; // no control word read yet in the group (where a destination names itself)
    bool unicodePair = false; // an \upr group: only its \*\ud part is text
    bool unicodePairPart = false; // a group right inside \upr, skipped unless it is the \*\ud part
    Destination partDestination = Destination::Body; // what the \*\ud part of an \upr group is
    int describedFont = -1; // in the font table: the font the control words describe
};

struct FontInfo {
    int charset = -1;  // \fcharsetN
    int codePage = 0;  // \cpgN, which wins over the charset
};

// Destinations whose content is never the body's text, also where they are not marked ignorable.
bool isSkippedDestination(const QByteArray& word)
{
    static const char* const names[] = { "colortbl", "stylesheet", "info", "listtable", "listoverridetable", "revtbl",
        "rsidtbl", "generator", "pict", "nonshppict", "shppict", "objdata",
        "objclass", "header", "headerl", "headerr", "headerf", "footer", "footerl", "footerr", "footerf", "footnote",
        "annotation", "atnid", "atnauthor", "atrfstart", "atrfend", "xe", "tc", "tcn", "fldinst", "themedata",
        "colorschememapping", "datastore", "latentstyles", "xmlnstbl", "pgdsctbl", "filetbl", "listtext", "pntext",
        "pn", "pntxta", "pntxtb", "bkmkstart", "bkmkend", "docvar", "userprops", "shpinst", "shprslt", "do",
        "template", "fchars", "lchars", "keycode", "private", "mmathPr", "txe", "rxe", "falt", "panose", "fname",
        "listname", "leveltext", "levelnumbers", "ftnsep", "ftnsepc", "ftncn", "aftnsep", "aftnsepc", "aftncn",
        "picprop", "blipuid", "macpict", "wmetafile", "dibitmap", "wbitmap", "emfblip", "pngblip", "jpegblip" };
    for (const char* name : names)
        if (word == name)
            return true;
    return false;
}

// The code page of a Windows character set number of the font table.
int codePageOfCharset(int charset)
{
    switch (charset) {
    case 0: return 1252;     // ANSI
    case 2: return 1252;     // symbol fonts: their glyphs have no code page
    case 77: return 10000;   // Mac Roman
    case 78: return 10001;   // Mac Japanese
    case 128: return 932;    // Shift-JIS
    case 129: return 949;    // Hangul
    case 130: return 1361;   // Johab
    case 134: return 936;    // GB2312, read as its superset
    case 136: return 950;    // Big5
    case 161: return 1253;   // Greek
    case 162: return 1254;   // Turkish
    case 163: return 1258;   // Vietnamese
    case 177: return 1255;   // Hebrew
    case 178: return 1256;   // Arabic
    case 186: return 1257;   // Baltic
    case 204: return 1251;   // Cyrillic
    case 222: return 874;    // Thai
    case 238: return 1250;   // Central European
    case 254: return 437;    // PC 437
    case 255: return 850;    // OEM
    default: return 0;       // the document's code page (1 is "default")
    }
}

QString encodingOfCodePage(int codePage)
{
    switch (codePage) {
    case 936: return QStringLiteral("GB18030");
    case 932: return QStringLiteral("windows-31j");
    case 950: return QStringLiteral("windows-950");
    case 10000: return QStringLiteral("macintosh");
    case 10001: return QStringLiteral("x-mac-japanese");
    case 1361: return QStringLiteral("ibm-1361");
    case 65001: return QStringLiteral("utf-8");
    default: break;
    }
    if (codePage == 874 || (codePage >= 1250 && codePage <= 1258) || codePage == 949)
        return QStringLiteral("windows-%1").arg(codePage);
    return QStringLiteral("ibm-%1").arg(codePage);
}

QChar specialCharacter(const QByteArray& word)
{
    static const std::pair<const char*, char16_t> table[] = {
        { "emdash", 0x2014 }, { "endash", 0x2013 }, { "emspace", 0x2003 }, { "enspace", 0x2002 }, { "qmspace", 0x2005 },
        { "bullet", 0x2022 }, { "lquote", 0x2018 }, { "rquote", 0x2019 }, { "ldblquote", 0x201C }, { "rdblquote", 0x201D },
        { "zwj", 0x200D }, { "zwnj", 0x200C }, { "tab", u'\t' },
    };
    for (const auto& [name, character] : table)
        if (word == name)
            return QChar(character);
    return QChar();
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

struct RtfTextReader::Parser {
    explicit Parser(qsizetype limit) : maxChars(limit) { }

    void feed(const char* data, qsizetype size);
    QString text()
    {
        flushBytes();
        return out;
    }

    // ---- the document's state ----
    qsizetype maxChars;
    bool finished = false;
    std::vector<Group> groups;
    size_t excessDepth = 0; // groups opened beyond kMaxGroupDepth, skipped
    std::map<int, FontInfo> fonts;
    int documentCodePage = 1252;
    int defaultFont = -1;
    int fallbackToSkip = 0; // bytes of a \uN fallback still to skip
    QString out;
    qsizetype outCodePoints = 0;

    // ---- text not yet decoded ----
    QByteArray pendingBytes;
    int pendingCodePage = 0;
    std::map<int, std::unique_ptr<StreamingDecoder>> decoders;

    // ---- the tokenizer ----
    enum class State { Text, Escape, Word, Parameter, HexHigh, HexLow, Binary } state = State::Text;
    QByteArray word;
    bool negative = false;
    bool hasParameter = false;
    long long parameter = 0;
    int parameterDigits = 0;
    int hexHigh = 0;
    long long binaryLeft = 0;

    Group* top() { return groups.empty() || excessDepth ? nullptr : &groups.back(); }
    bool visible(const Group& group) const { return group.destination == Destination::Body && !group.hidden; }

    int codePageOf(const Group& group) const
    {
        const int font = group.font >= 0 ? group.font : defaultFont;
        if (const auto found = fonts.find(font); found != fonts.end()) {
            if (found->second.codePage > 0)
                return found->second.codePage;
            if (const int codePage = codePageOfCharset(found->second.charset); codePage > 0)
                return codePage;
        }
        return documentCodePage;
    }

    StreamingDecoder* decoderFor(int codePage)
    {
        auto& decoder = decoders[codePage];
        if (!decoder) {
            auto created = StreamingDecoder::create(encodingOfCodePage(codePage));
            if (!created)
                created = StreamingDecoder::create(QStringLiteral("windows-1252"));
            if (created)
                decoder = std::move(created.value());
        }
        return decoder.get();
    }

    void appendDecoded(const QString& piece)
    {
        out += piece;
        for (const QChar c : piece)
            if (!c.isLowSurrogate())
                ++outCodePoints;
        if (maxChars >= 0 && outCodePoints >= maxChars)
            finished = true;
    }

    void flushBytes()
    {
        if (pendingBytes.isEmpty())
            return;
        if (StreamingDecoder* decoder = decoderFor(pendingCodePage))
            appendDecoded(decoder->feed(pendingBytes.constData(), pendingBytes.size(), true));
        pendingBytes.clear();
    }

    void addByte(char byte, const Group& group)
    {
        const int codePage = codePageOf(group);
        if (!pendingBytes.isEmpty() && codePage != pendingCodePage)
            flushBytes();
        pendingCodePage = codePage;
        pendingBytes.append(byte);
        if (pendingBytes.size() >= kMaxPendingBytes)
            flushBytes();
    }

    void appendCharacter(QChar character)
    {
        flushBytes();
        appendDecoded(QString(character));
    }

    void endLine()
    {
        appendCharacter(QLatin1Char('\n'));
    }

    // A byte of the document's text: literal, or written as \'hh.
    void textByte(char byte, bool escaped)
    {
        Group* group = top();
        if (!group)
            return;
        if (fallbackToSkip > 0) {
            --fallbackToSkip;
            return;
        }
        if (!visible(*group))
            return;
        if (!escaped && (byte == '\r' || byte == '\n' || byte == '\0'))
            return; // line ends of the file are not the document's
        addByte(byte, *group);
    }

    void openGroup()
    {
        fallbackToSkip = 0;
        if (groups.size() >= kMaxGroupDepth || excessDepth) {
            ++excessDepth;
            return;
        }
        Group group = groups.empty() ? Group {} : groups.back();
        const bool insidePair = !groups.empty() && groups.back().unicodePair;
        group.startOfGroup = true;
        group.ignorable = false;
        group.unicodePair = false;
        group.unicodePairPart = insidePair;
        if (insidePair) {
            group.partDestination = group.destination;
            group.destination = Destination::Skipped;
        }
        groups.push_back(group);
    }

    void closeGroup()
    {
        fallbackToSkip = 0;
        if (excessDepth) {
            --excessDepth;
            return;
        }
        if (groups.empty())
            return;
        groups.pop_back();
        if (groups.empty()) {
            flushBytes();
            finished = true; // the document's outermost group has closed
        }
    }

    void controlSymbol(char symbol)
    {
        Group* group = top();
        if (!group)
            return;
        if (symbol == '*') {
            group->ignorable = true;
            return;
        }
        if (fallbackToSkip > 0) {
            --fallbackToSkip;
            return;
        }
        group->startOfGroup = false;
        if (!visible(*group))
            return;
        switch (symbol) {
        case '\\':
        case '{':
        case '}':
            addByte(symbol, *group);
            break;
        case '~':
            appendCharacter(QChar(0x00A0));
            break;
        case '_':
            appendCharacter(QChar(0x2011));
            break;
        case '\r':
        case '\n':
            endLine(); // a backslash before a line end of the file is a paragraph mark
            break;
        default:
            break; // \- (optional hyphen), \: and \| show nothing
        }
    }

    void controlWord()
    {
        Group* group = top();
        if (word == "bin") {
            // Raw bytes follow, whatever the group: they are never text.
            binaryLeft = hasParameter ? std::max(0LL, parameter) : 0;
            state = binaryLeft > 0 ? State::Binary : State::Text;
            return;
        }
        if (!group)
            return;
        const bool destinationPlace = group->startOfGroup;
        group->startOfGroup = false;
        if (group->destination == Destination::Skipped) {
            if (destinationPlace && group->unicodePairPart && group->ignorable && word == "ud")
                group->destination = group->partDestination;
            return;
        }
        if (destinationPlace && group->ignorable && word != "ud") {
            group->destination = Destination::Skipped; // a destination this reader does not know
            return;
        }
        if (group->destination == Destination::FontTable) {
            if (word == "f")
                group->describedFont = int(parameter);
            else if (word == "fcharset" && group->describedFont >= 0)
                fonts[group->describedFont].charset = int(parameter);
            else if (word == "cpg" && group->describedFont >= 0)
                fonts[group->describedFont].codePage = int(parameter);
            else if (isSkippedDestination(word))
                group->destination = Destination::Skipped;
            return;
        }
        if (word == "fonttbl") {
            group->destination = Destination::FontTable;
            return;
        }
        if (isSkippedDestination(word)) {
            group->destination = Destination::Skipped;
            return;
        }
        if (fallbackToSkip > 0) {
            --fallbackToSkip;
            return;
        }
        if (word == "u") {
            if (visible(*group))
                appendCharacter(QChar(char16_t(parameter < 0 ? parameter + 65536 : parameter)));
            fallbackToSkip = group->unicodeSkip;
        } else if (word == "uc") {
            group->unicodeSkip = int(std::clamp<long long>(parameter, 0, 16));
        } else if (word == "f") {
            group->font = int(parameter);
        } else if (word == "plain") {
            group->font = -1;
            group->hidden = false;
        } else if (word == "v") {
            group->hidden = !hasParameter || parameter != 0;
        } else if (word == "upr") {
            group->unicodePair = true;
        } else if (word == "par" || word == "sect" || word == "page" || word == "line" || word == "column" || word == "cell"
            || word == "nestcell") {
            if (visible(*group))
                endLine();
        } else if (word == "row" || word == "nestrow") {
            flushBytes();
            if (visible(*group) && !out.isEmpty() && !out.endsWith(QLatin1Char('\n')))
                endLine();
        } else if (const QChar special = specialCharacter(word); !special.isNull()) {
            if (visible(*group))
                appendCharacter(special);
        } else if (word == "ansicpg") {
            if (parameter > 0)
                documentCodePage = int(parameter);
        } else if (word == "ansi") {
            documentCodePage = 1252;
        } else if (word == "mac") {
            documentCodePage = 10000;
        } else if (word == "pc") {
            documentCodePage = 437;
        } else if (word == "pca") {
            documentCodePage = 850;
        } else if (word == "deff") {
            defaultFont = int(parameter);
        }
    }

    void endWord()
    {
        if (hasParameter && negative)
            parameter = -parameter;
        controlWord();
        word.clear();
    }
};

void RtfTextReader::Parser::feed(const char* data, qsizetype size)
{
    for (qsizetype i = 0; i < size && !finished; ++i) {
        const char c = data[i];
        switch (state) {
        case State::Text:
            if (c == '\\')
                state = State::Escape;
            else if (c == '{')
                openGroup();
            else if (c == '}')
                closeGroup();
            else
                textByte(c, false);
            break;
        case State::Escape:
            if (isLetter(c)) {
                word = QByteArray(1, c);
                negative = false;
                hasParameter = false;
                parameter = 0;
                parameterDigits = 0;
                state = State::Word;
            } else if (c == '\'') {
                state = State::HexHigh;
            } else {
                state = State::Text;
                controlSymbol(c);
            }
            break;
        case State::Word:
            if (isLetter(c)) {
                if (word.size() < 32)
                    word.append(c);
            } else if (isDigit(c) || c == '-') {
                negative = c == '-';
                hasParameter = !negative;
                parameter = negative ? 0 : c - '0';
                parameterDigits = negative ? 0 : 1;
                state = State::Parameter;
            } else {
                state = State::Text;
                endWord();
                if (c != ' ')
                    --i; // the delimiter belongs to what follows; a space is part of the control word
            }
            break;
        case State::Parameter:
            if (isDigit(c)) {
                hasParameter = true;
                if (parameterDigits++ < 10)
                    parameter = parameter * 10 + (c - '0');
            } else {
                state = State::Text;
                endWord();
                if (c != ' ')
                    --i;
            }
            break;
        case State::HexHigh:
        case State::HexLow: {
            int value = -1;
            if (c >= '0' && c <= '9')
                value = c - '0';
            else if (c >= 'a' && c <= 'f')
                value = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                value = c - 'A' + 10;
            if (value < 0) { // a broken escape: read on as text
                state = State::Text;
                --i;
                break;
            }
            if (state == State::HexHigh) {
                hexHigh = value;
                state = State::HexLow;
            } else {
                state = State::Text;
                textByte(char(hexHigh * 16 + value), true);
            }
            break;
        }
        case State::Binary: {
            const qsizetype skipped = std::min<qsizetype>(qsizetype(binaryLeft), size - i);
            binaryLeft -= skipped;
            i += skipped - 1;
            if (binaryLeft == 0)
                state = State::Text;
            break;
        }
        }
    }
}

bool startsAsRtf(const QByteArray& head)
{
    qsizetype i = head.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n'))
        ++i;
    return head.mid(i, 5) == "{\\rtf";
}

RtfTextReader::RtfTextReader(qsizetype maxChars) : m_parser(std::make_unique<Parser>(maxChars)) { }

RtfTextReader::~RtfTextReader() = default;

void RtfTextReader::feed(const char* data, qsizetype size)
{
    m_parser->feed(data, size);
}

bool RtfTextReader::done() const
{
    return m_parser->finished;
}

QString RtfTextReader::text()
{
    return m_parser->text();
}

Result<QString> readRtfText(QIODevice& device, qsizetype maxChars)
{
    RtfTextReader reader(maxChars);
    const std::stop_token stop = currentStopToken();
    constexpr qint64 kChunkBytes = 256 * 1024;
    QByteArray chunk(kChunkBytes, Qt::Uninitialized);
    // A picture-laden document is read through as far as its text needs, a chunk at a time.
    while (!reader.done() && !stop.stop_requested()) {
        const qint64 got = device.read(chunk.data(), kChunkBytes);
        if (got < 0)
            return Error(QStringLiteral("OSError"), device.errorString());
        if (got == 0)
            break;
        reader.feed(chunk.constData(), got);
    }
    return reader.text();
}

} // namespace zev
