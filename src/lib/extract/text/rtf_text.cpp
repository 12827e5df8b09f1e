#include "extract/text/rtf_text.h"

#include "common/current_stop.h"
#include "extract/text/rtf_keywords.h"
#include "extract/text/text_decoding.h"
#include "extract/text/windows_code_pages.h"

#include <QIODevice>

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

namespace zev {

namespace {

// Groups nested deeper than this are skipped whole: no document needs them, and each level costs memory.
constexpr size_t kMaxGroupDepth = 4096;
// Bytes of one run of text decoded at once, so that the limit is noticed in a long run without markup.
constexpr qsizetype kMaxPendingBytes = 4096;
// The longest control word kept whole; the letters of a longer one are left out (no word the reader knows
// comes near).
constexpr int kMaxWordLetters = 32;

// Group::font of a group in which no font was chosen: its text is in the document's code page, not in the
// default font's (\deff), which counts only once \plain chooses it.
constexpr int kNoFontChosen = -1;
// Group::font once \plain has chosen the default font.
constexpr int kDefaultFontChosen = -2;

// What the text of a group is.
enum class Destination {
    Body,      // visible text
    FontTable, // the font table: its control words describe fonts, its text names them
    Skipped,   // nothing of the group (and of the groups inside it) is text
};

struct Group {
    Destination destination = Destination::Body;
    int unicodeSkip = 1; // \ucN: bytes of the fallback after each \uN
    int font = kNoFontChosen; // \fN, or kNoFontChosen, kDefaultFontChosen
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
    int defaultFont = kNoFontChosen; // \deffN
    int fallbackToSkip = 0; // bytes of a \uN fallback still to skip
    QString out;
    qsizetype outCodePoints = 0;

    // ---- text not yet decoded ----
    QByteArray pendingBytes;
    int pendingCodePage = 0;
    // The decoder of pendingCodePage holds the first bytes of a character from the piece before (a long run is
    // decoded a piece at a time): the run's end must still be told to it.
    bool decoderMidRun = false;
    std::map<int, std::unique_ptr<StreamingDecoder>> decoders;

    // ---- the tokenizer ----
    enum class State { Text, Escape, Word, Parameter, HexHigh, HexLow, Binary } state = State::Text;
    char word[kMaxWordLetters] = {};
    int wordLength = 0;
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
        const int font = group.font == kDefaultFontChosen ? defaultFont : group.font;
        if (const auto found = fonts.find(font); found != fonts.end()) {
            if (found->second.codePage > 0)
                return found->second.codePage;
            if (const int codePage = codePageOfWindowsCharset(found->second.charset); codePage > 0)
                return codePage;
        }
        return documentCodePage;
    }

    StreamingDecoder* decoderFor(int codePage)
    {
        auto& decoder = decoders[codePage];
        if (!decoder) {
            auto created = StreamingDecoder::create(encodingOfWindowsCodePage(codePage));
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

    // Decodes the bytes of the run so far. Where the run goes on (`runEnds` false), a character that the piece's
    // end cuts in two waits in the decoder for its other bytes.
    void flushBytes(bool runEnds = true)
    {
        if (pendingBytes.isEmpty() && !(runEnds && decoderMidRun))
            return;
        if (StreamingDecoder* decoder = decoderFor(pendingCodePage))
            appendDecoded(decoder->feed(pendingBytes.constData(), pendingBytes.size(), runEnds));
        pendingBytes.clear();
        decoderMidRun = !runEnds;
    }

    void addByte(char byte, const Group& group)
    {
        const int codePage = codePageOf(group);
        if ((!pendingBytes.isEmpty() || decoderMidRun) && codePage != pendingCodePage)
            flushBytes();
        pendingCodePage = codePage;
        pendingBytes.append(byte);
        if (pendingBytes.size() >= kMaxPendingBytes)
            flushBytes(false);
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
        if (!escaped && (byte == '\r' || byte == '\n' || byte == '\0'))
            return; // line ends of the file are not the document's, nor part of a \uN fallback
        if (fallbackToSkip > 0) {
            --fallbackToSkip;
            return;
        }
        if (!visible(*group))
            return;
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
        using rtf::Keyword;
        const rtf::KeywordInfo info = rtf::keywordOf(std::string_view(word, size_t(wordLength)));
        Group* group = top();
        if (info.keyword == Keyword::Binary) {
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
            if (destinationPlace && group->unicodePairPart && group->ignorable && info.keyword == Keyword::UnicodeDual)
                group->destination = group->partDestination;
            return;
        }
        if (destinationPlace && group->ignorable && info.keyword != Keyword::UnicodeDual) {
            group->destination = Destination::Skipped; // a destination this reader does not know
            return;
        }
        if (group->destination == Destination::FontTable) {
            if (info.keyword == Keyword::Font)
                group->describedFont = int(parameter);
            else if (info.keyword == Keyword::FontCharset && group->describedFont >= 0)
                fonts[group->describedFont].charset = int(parameter);
            else if (info.keyword == Keyword::FontCodePage && group->describedFont >= 0)
                fonts[group->describedFont].codePage = int(parameter);
            else if (info.keyword == Keyword::SkippedDestination)
                group->destination = Destination::Skipped;
            return;
        }
        if (info.keyword == Keyword::FontTable) {
            group->destination = Destination::FontTable;
            return;
        }
        if (info.keyword == Keyword::SkippedDestination) {
            group->destination = Destination::Skipped;
            return;
        }
        if (fallbackToSkip > 0) {
            --fallbackToSkip;
            return;
        }
        switch (info.keyword) {
        case Keyword::Unicode:
            if (visible(*group))
                appendCharacter(QChar(char16_t(parameter < 0 ? parameter + 65536 : parameter)));
            fallbackToSkip = group->unicodeSkip;
            break;
        case Keyword::UnicodeSkip:
            group->unicodeSkip = int(std::clamp<long long>(parameter, 0, 16));
            break;
        case Keyword::Font:
            group->font = int(parameter);
            break;
        case Keyword::Plain:
            group->font = kDefaultFontChosen;
            group->hidden = false;
            break;
        case Keyword::Hidden:
            group->hidden = !hasParameter || parameter != 0;
            break;
        case Keyword::UnicodePair:
            group->unicodePair = true;
            break;
        case Keyword::LineEnd:
            if (visible(*group))
                endLine();
            break;
        case Keyword::RowEnd:
            flushBytes();
            if (visible(*group) && !out.isEmpty() && !out.endsWith(QLatin1Char('\n')))
                endLine();
            break;
        case Keyword::Character:
            if (visible(*group))
                appendCharacter(QChar(info.character));
            break;
        case Keyword::AnsiCodePage:
            if (parameter > 0)
                documentCodePage = int(parameter);
            break;
        case Keyword::Ansi:
            documentCodePage = 1252;
            break;
        case Keyword::Mac:
            documentCodePage = 10000;
            break;
        case Keyword::Pc:
            documentCodePage = 437;
            break;
        case Keyword::Pca:
            documentCodePage = 850;
            break;
        case Keyword::DefaultFont:
            defaultFont = int(parameter);
            break;
        default:
            break;
        }
    }

    void endWord()
    {
        if (hasParameter && negative)
            parameter = -parameter;
        controlWord();
        wordLength = 0;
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
                word[0] = c;
                wordLength = 1;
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
                if (wordLength < kMaxWordLetters)
                    word[wordLength++] = c;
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
