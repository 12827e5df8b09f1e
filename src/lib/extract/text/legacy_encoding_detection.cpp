#include "extract/text/legacy_encoding_detection.h"

#include "extract/text/text_decoding.h"

#include <QHash>
#include <QStringList>

#include <unicode/ucsdet.h>
#include <unicode/uenum.h>
#include <uchardet/uchardet.h>

#include <algorithm>
#include <bitset>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>

namespace zev {

namespace {

bool isUtf16Or32(const QString& name)
{
    return name.startsWith(QLatin1String("UTF-16"), Qt::CaseInsensitive) || name.startsWith(QLatin1String("UTF-32"), Qt::CaseInsensitive);
}

bool decodable(const QString& name)
{
    return !name.isEmpty() && StreamingDecoder::create(name);
}

// uchardet's guess, when it names a legacy encoding the decoder knows: not ASCII (nothing to tell), nor UTF-8
// (ruled out before it is asked; it names UTF-8 for some Thai), nor UTF-16 and UTF-32. uchardet names nothing
// for text it is not sure of.
QString uchardetGuess(const QByteArray& sample)
{
    const std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> detector(uchardet_new(), uchardet_delete);
    if (!detector || uchardet_handle_data(detector.get(), sample.constData(), size_t(sample.size())) != 0)
        return {};
    uchardet_data_end(detector.get());
    const QString name = QString::fromLatin1(uchardet_get_charset(detector.get()));
    if (name.isEmpty() || name.compare(QLatin1String("ASCII"), Qt::CaseInsensitive) == 0
        || name.startsWith(QLatin1String("UTF-"), Qt::CaseInsensitive) || !decodable(name))
        return {};
    return name;
}

// The Windows code page with the letters of an ISO-8859 code page (or TIS-620) and its quotes, dashes and euro
// sign in 0x80-0x9F, where the ISO code page has control characters.
QString windowsSibling(const QString& name)
{
    static const QHash<QString, QString> siblings = {
        { QStringLiteral("ISO-8859-1"), QStringLiteral("windows-1252") },
        { QStringLiteral("ISO-8859-15"), QStringLiteral("windows-1252") },
        { QStringLiteral("ISO-8859-2"), QStringLiteral("windows-1250") },
        { QStringLiteral("ISO-8859-7"), QStringLiteral("windows-1253") },
        { QStringLiteral("ISO-8859-8"), QStringLiteral("windows-1255") },
        { QStringLiteral("ISO-8859-8-I"), QStringLiteral("windows-1255") },
        { QStringLiteral("ISO-8859-9"), QStringLiteral("windows-1254") },
        { QStringLiteral("ISO-8859-11"), QStringLiteral("windows-874") },
        { QStringLiteral("ISO-8859-13"), QStringLiteral("windows-1257") },
        { QStringLiteral("TIS-620"), QStringLiteral("windows-874") },
    };
    return siblings.value(name.toUpper(), name);
}

bool holdsC1Bytes(const QByteArray& sample)
{
    return std::any_of(sample.begin(), sample.end(), [](char byte) {
        const auto value = static_cast<unsigned char>(byte);
        return value >= 0x80 && value <= 0x9F;
    });
}

// ICU's multi-byte recognisers give 100 to text made of the encoding's common characters.
constexpr int kCertainConfidence = 100;
// ICU's guesses checked by their text: its first three, above its floor of 10 for any well-formed bytes.
constexpr int kIcuGuessesChecked = 3;
constexpr int kIcuFloorConfidence = 10;
// ICU's guesses looked at: a name is checked against the decoder, which costs an opening of its converter.
constexpr size_t kIcuGuessesKept = 4;

// Han, kana, Hangul and Bopomofo as one script: Japanese mixes the first two in a word, and all of them stand
// beside Latin letters ("PDF文件"); other scripts as they are.
int scriptGroup(char32_t c)
{
    switch (QChar::script(c)) {
    case QChar::Script_Common:
    case QChar::Script_Inherited:
    case QChar::Script_Unknown:
        return -1;
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Hangul:
    case QChar::Script_Bopomofo:
        return QChar::Script_Han;
    default:
        return QChar::script(c);
    }
}

// The characters of the symbol rows of Latin-1 and of Windows' code pages that text puts beside numbers and
// between words, not inside a word: what other code pages' letters become in those code pages.
bool isStraySymbol(char32_t c)
{
    static const std::u32string symbols = U"¢£¥¦¨¬¯±´¶¸¼½¾×÷ˆ˜ˇ˘˙˛˝";
    return symbols.find(c) != std::u32string::npos;
}

bool isLetter(char32_t c)
{
    return QChar::isLetter(c) || QChar::isMark(c);
}

// A vowel of the Latin script, accented or not.
bool isLatinVowel(char32_t c)
{
    static const std::u32string vowels = U"aeiouyAEIOUYæøÆØœŒ";
    const QString decomposed = QChar::decomposition(c);
    const char32_t base = decomposed.isEmpty() ? c : char32_t(decomposed[0].unicode());
    return vowels.find(base) != std::u32string::npos;
}

// Czech's ů and Slovak's syllabic ŕ and ĺ, which follow a consonant: at the start of a word or after a vowel
// they stand for a Western accented vowel read in a Central European code page ("Oů" for "Où", "giŕ" for
// "già").
bool isAfterConsonantOnly(char32_t c)
{
    static const std::u32string letters = U"ůŮŕŔĺĹ";
    return letters.find(c) != std::u32string::npos;
}

// The accented Latin letters (U+00C0 to U+024F) that a text of one language holds, as a set.
using LatinLetterSet = std::bitset<0x250 - 0xC0>;

bool inLatinLetterRange(char32_t c)
{
    return c >= 0xC0 && c < 0x250;
}

// Whether the accented Latin letters of a text are all of one language's alphabet: text in its own code page
// spells its words in one language (a name from another one aside), while a code page's letters read in
// another one become letters of several ("biudþetas, siekë, eurø" for Lithuanian read as Latin-1, "Pił cittą,
// caffč" for Italian read as ISO-8859-13). Lower-case letters; the alphabets are those of the languages the
// single-byte code pages are for.
bool fitsOneAlphabet(const LatinLetterSet& used)
{
    static const std::vector<LatinLetterSet> alphabets = [] {
        static const char32_t* const letters[] = {
            U"àâæçéèêëîïôœùûüÿ", // French
            U"àèéìíîòóùú", // Italian
            U"áéíñóúü", // Spanish, Galician
            U"àáâãçéêíóôõú", // Portuguese
            U"àçéèíïòóúü", // Catalan, Occitan
            U"äöüß", // German
            U"äéë", // Luxembourgish
            U"áéíóúàèëïöüä", // Dutch
            U"êëéèîïôûáóú", // Afrikaans
            U"âêéôûú", // Frisian
            U"æøåé", // Danish, Norwegian
            U"åäöé", // Swedish, Finnish
            U"áðéíóúýþæö", // Icelandic
            U"áðíóúýæø", // Faroese
            U"áéíóúàèìòù", // Irish, Scottish Gaelic
            U"âêîôûŵŷäëïöüáéíóúàèìòùýÿ", // Welsh
            U"çë", // Albanian
            U"çğıöşüâîû", // Turkish
            U"çêîşû", // Kurdish
            U"áčďéěíňóřšťúůýž", // Czech
            U"áäčďéíĺľňóôŕšťúýž", // Slovak
            U"ąćęłńóśźż", // Polish
            U"ćčěłńóřšśźž", // Sorbian
            U"áéíóöőúüű", // Hungarian
            U"ăâîșțşţ", // Romanian
            U"čćđšž", // Croatian, Slovenian, Bosnian, Serbian
            U"ąčęėįšųūž", // Lithuanian
            U"āčēģīķļņšūž", // Latvian
            U"äõöüšž", // Estonian
            U"áčđŋšŧž", // Sami
            U"àèìòùċġħż", // Maltese
            U"ĉĝĥĵŝŭ", // Esperanto
            U"āēīōū", // Maori
            U"àáâãèéêìíòóôõùúýăđĩũơư", // Vietnamese (its tone marks apart)
        };
        std::vector<LatinLetterSet> sets;
        for (const char32_t* alphabet : letters) {
            LatinLetterSet set;
            for (const char32_t* c = alphabet; *c; ++c)
                set.set(*c - 0xC0);
            sets.push_back(set);
        }
        return sets;
    }();
    return std::any_of(alphabets.begin(), alphabets.end(), [&](const LatinLetterSet& alphabet) { return (used & ~alphabet).none(); });
}

// Whether ICU's charset detector has a recogniser for the encoding (its ISO-8859 recognisers name the Windows
// code page for text with bytes in 0x80-0x9F).
bool icuCanName(const QString& name)
{
    static const QStringList detectable = [] {
        QStringList names;
        UErrorCode status = U_ZERO_ERROR;
        UCharsetDetector* detector = ucsdet_open(&status);
        UEnumeration* all = U_SUCCESS(status) ? ucsdet_getAllDetectableCharsets(detector, &status) : nullptr;
        for (const char* found = all ? uenum_next(all, nullptr, &status) : nullptr; U_SUCCESS(status) && found;
             found = uenum_next(all, nullptr, &status))
            names << QString::fromLatin1(found) << windowsSibling(QString::fromLatin1(found));
        if (all)
            uenum_close(all);
        if (detector)
            ucsdet_close(detector);
        return names;
    }();
    return detectable.contains(name, Qt::CaseInsensitive);
}

// Whether more of the bytes are above 0x7F than are ASCII letters, as in text of a script other than Latin
// in a single-byte code page, and enough of them (eight) to tell a script by.
bool mostlyHighBytes(const QByteArray& sample)
{
    const auto high = std::count_if(sample.begin(), sample.end(), [](char byte) { return static_cast<unsigned char>(byte) >= 0x80; });
    const auto latin = std::count_if(sample.begin(), sample.end(), [](char byte) {
        return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
    });
    return high >= 8 && high > latin;
}

// Bytes where ISO-8859-15 has a letter or the euro sign and ISO-8859-1 a symbol.
bool holdsLatin9Letters(const QByteArray& sample)
{
    static const std::bitset<256> latin9Letters = [] {
        std::bitset<256> bytes;
        for (const unsigned char byte : { 0xA4, 0xA6, 0xA8, 0xB4, 0xB8, 0xBC, 0xBD, 0xBE })
            bytes.set(byte);
        return bytes;
    }();
    return std::any_of(sample.begin(), sample.end(), [](char byte) { return latin9Letters[static_cast<unsigned char>(byte)]; });
}

// How much of the sample ICU's detector weighs. It reads no more than its first 8 KiB, but its two dozen
// n-gram recognisers read each of those bytes: about 2 ms in a Release build, more than uchardet and the
// reading of the guesses together for Western text. A page of text tells its code page as well.
constexpr qsizetype kIcuPartBytes = 4 * 1024;
// A multi-byte encoding uchardet names is taken without ICU's detector where the sample reads in it with no
// byte it cannot decode and with at least this many characters that are not ASCII: enough that bytes of
// another encoding would hold an undecodable sequence (a letter of a single-byte code page before a space or
// a line end, an odd number of them in a row).
constexpr qsizetype kWholeReadingCharacters = 64;

// The part of the sample ICU's detector weighs: kIcuPartBytes from the start of the line of its first byte
// above 0x7F (what is before is ASCII, which tells no code page and would thin out the evidence of what
// follows), or less where the sample ends before.
QByteArray icuPart(const QByteArray& sample)
{
    if (sample.size() <= kIcuPartBytes)
        return sample;
    const auto firstHigh = std::find_if(sample.begin(), sample.end(), [](char byte) { return static_cast<unsigned char>(byte) >= 0x80; });
    const qsizetype start = firstHigh - sample.begin();
    const qsizetype lineStart = sample.lastIndexOf('\n', start) + 1;
    return sample.mid(std::max(lineStart, start - 1024), kIcuPartBytes);
}

// Whether the sample reads whole in the multi-byte encoding uchardet named: every byte decodes (but for a
// character cut off at the end of the sample) and it holds kWholeReadingCharacters characters that are not
// ASCII.
bool readsWhole(const QByteArray& sample, const QString& name)
{
    if (name.isEmpty() || !isMultiByteEncoding(name))
        return false;
    const QString text = decodeMarkingInvalid(sample, name);
    const qsizetype marks = text.count(QChar(StreamingDecoder::kDroppedMark));
    if (marks > 1 || (marks == 1 && !text.endsWith(QChar(StreamingDecoder::kDroppedMark))))
        return false;
    return std::count_if(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x80 && !c.isLowSurrogate(); })
        > kWholeReadingCharacters + marks;
}

// implausibleCharacters, counted only until they reach `limit` (a text with that many reads no better than one
// read before).
int implausibleCharactersBelow(const QString& text, int limit);

// The guesses read so far: the sample's text in each encoding and how implausible it is.
class Candidates {
public:
    explicit Candidates(const QByteArray& sample) : m_sample(sample) { }

    // Reads the sample in `name`, unless it could not read better than a guess before: that guess has the
    // name, reads it alike, or holds nothing implausible. Its text is weighed only as far as it could still
    // read better than the best so far.
    void read(const QString& name)
    {
        const Read* best = bestRead();
        if ((best && best->score == 0)
            || std::any_of(m_read.begin(), m_read.end(), [&](const Read& r) { return r.name.compare(name, Qt::CaseInsensitive) == 0; }))
            return;
        const QString text = decodeMarkingInvalid(m_sample, name);
        if (std::any_of(m_read.begin(), m_read.end(), [&](const Read& r) { return r.text == text; }))
            return;
        m_read.push_back({ name, text, implausibleCharactersBelow(text, best ? best->score : std::numeric_limits<int>::max()) });
    }

    // The first of the guesses whose text is least implausible; empty when none was read.
    QString best() const
    {
        const Read* best = bestRead();
        return best ? best->name : QString();
    }

    // Whether even the best guess's text holds an implausible character for every 20 of its characters that
    // are not ASCII (a text in its own encoding holds next to none).
    bool bestReadsBadly() const
    {
        const Read* best = bestRead();
        if (!best)
            return true;
        const auto nonAscii = std::count_if(best->text.begin(), best->text.end(), [](QChar c) { return c.unicode() >= 0x80; });
        return best->score > 0 && qsizetype(best->score) * 20 >= nonAscii;
    }

private:
    struct Read {
        QString name;
        QString text;
        int score; // implausibleCharacters of text
    };

    const Read* bestRead() const
    {
        if (m_read.empty())
            return nullptr;
        return &*std::min_element(m_read.begin(), m_read.end(), [](const Read& a, const Read& b) { return a.score < b.score; });
    }

    const QByteArray& m_sample;
    std::vector<Read> m_read;
};

} // namespace

int implausibleCharacters(const QString& text)
{
    return implausibleCharactersBelow(text, std::numeric_limits<int>::max());
}

namespace {

int implausibleCharactersBelow(const QString& text, int limit)
{
    std::u32string characters;
    characters.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        characters.push_back(c);
    }
    int count = 0;
    // The word being read: its letters, those that are accented Latin ones, its scripts and its case.
    int letters = 0;
    int accentedLatin = 0;
    int firstScript = -1;
    bool mixedScripts = false;
    bool lowerThenUpper = false;
    // The accented Latin letters of the whole text.
    LatinLetterSet latinLetters;
    const auto endWord = [&] {
        count += int(mixedScripts) + int(letters >= 3 && accentedLatin == letters) + int(lowerThenUpper);
        letters = accentedLatin = 0;
        firstScript = -1;
        mixedScripts = lowerThenUpper = false;
    };
    for (size_t i = 0; i < characters.size() && count < limit; ++i) {
        const char32_t c = characters[i];
        // ASCII after ASCII, most of the text in most code pages, without looking its properties up.
        if (c < 0x80 && (i == 0 || characters[i - 1] < 0x80)) {
            if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
                ++letters;
                if (firstScript < 0)
                    firstScript = QChar::Script_Latin;
                else if (firstScript != QChar::Script_Latin && firstScript != QChar::Script_Han)
                    mixedScripts = true;
                continue;
            }
            endWord();
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != 0x1B) || c == 0x7F)
                ++count;
            continue;
        }
        if (isLetter(c)) {
            // Turkish İ is lower-cased to the ASCII i it is spelt with.
            if (const char32_t lower = c == U'İ' ? U'i' : QChar::toLower(c); inLatinLetterRange(lower)) {
                latinLetters.set(lower - 0xC0);
                count += int(isAfterConsonantOnly(lower) && (letters == 0 || isLatinVowel(characters[i - 1])));
            }
            ++letters;
            accentedLatin += int(c >= 0x80 && QChar::script(c) == QChar::Script_Latin);
            if (const int group = scriptGroup(c); group >= 0) {
                const bool cjkBesideLatin = (group == QChar::Script_Han && firstScript == QChar::Script_Latin)
                    || (group == QChar::Script_Latin && firstScript == QChar::Script_Han);
                if (firstScript < 0)
                    firstScript = group;
                else if (group != firstScript && !cjkBesideLatin)
                    mixedScripts = true;
            }
            if (i > 0 && isLetter(characters[i - 1]) && QChar::isUpper(c) && QChar::isLower(characters[i - 1])
                && (c >= 0x80 || characters[i - 1] >= 0x80))
                lowerThenUpper = true;
            continue;
        }
        endWord();
        const QChar::Category category = QChar::category(c);
        // The currency sign ¤ stands in no text but where Latin-9's euro sign is read as Latin-1.
        if (c == StreamingDecoder::kDroppedMark || category == QChar::Other_NotAssigned || category == QChar::Other_PrivateUse
            || c == 0xA4)
            ++count;
        else if (category == QChar::Other_Control && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != 0x1B)
            ++count;
        else if (isStraySymbol(c) && ((i > 0 && isLetter(characters[i - 1])) || (i + 1 < characters.size() && isLetter(characters[i + 1]))))
            ++count;
    }
    endWord();
    return count + int(!fitsOneAlphabet(latinLetters));
}

} // namespace

std::vector<EncodingGuess> icuEncodingGuesses(const QByteArray& sample)
{
    UErrorCode status = U_ZERO_ERROR;
    UCharsetDetector* detector = ucsdet_open(&status);
    if (U_FAILURE(status) || !detector)
        return {};
    const bool mayBeWide = sample.contains('\0');
    std::vector<EncodingGuess> guesses;
    ucsdet_setText(detector, sample.constData(), int32_t(sample.size()), &status);
    int32_t count = 0;
    const UCharsetMatch** matches = U_SUCCESS(status) ? ucsdet_detectAll(detector, &count, &status) : nullptr;
    for (int32_t i = 0; U_SUCCESS(status) && matches && i < count && guesses.size() < kIcuGuessesKept; ++i) {
        const char* found = ucsdet_getName(matches[i], &status);
        const int confidence = ucsdet_getConfidence(matches[i], &status);
        const QString name = U_SUCCESS(status) && found ? QString::fromLatin1(found) : QString();
        if ((mayBeWide || !isUtf16Or32(name)) && decodable(name))
            guesses.push_back({ name, confidence });
    }
    ucsdet_close(detector);
    return guesses;
}

QString detectLegacyEncoding(const QByteArray& sample)
{
    const QString fromUchardet = uchardetGuess(sample);
    // uchardet names UHC, Windows' superset of EUC-KR, for EUC-KR text: bytes that read whole in EUC-KR are
    // taken as ICU's detector names them, and those of UHC's own syllables go the whole way.
    const QString multiByte = fromUchardet.compare(QLatin1String("UHC"), Qt::CaseInsensitive) == 0 ? QStringLiteral("EUC-KR") : fromUchardet;
    if (readsWhole(sample, multiByte))
        return multiByte;
    const std::vector<EncodingGuess> icu = icuEncodingGuesses(icuPart(sample));
    if (!icu.empty() && icu.front().confidence >= kCertainConfidence && isMultiByteEncoding(icu.front().name))
        return icu.front().name;
    const bool c1Bytes = holdsC1Bytes(sample);
    std::optional<bool> latin9Letters; // holdsLatin9Letters, once a guess is Latin-1
    // The guesses in the order a tie between them goes by: ICU's first above the floor of its confidence, so
    // another guess wins only where its text reads strictly better; uchardet's where it names a code page ICU's
    // detector does not know (so could not weigh); ICU's others above that floor; uchardet's where ICU's
    // detector weighed it and put it below its own; and ICU's first at that floor, which any well-formed bytes
    // get.
    std::vector<QString> guesses;
    const auto guess = [&](const QString& name) {
        const QString named = c1Bytes ? windowsSibling(name) : name;
        guesses.push_back(named);
        // Latin-1 and Latin-9 differ in eight bytes only (the euro sign and œ, š, ž among them), which no
        // detector tells apart: each is read.
        if (named.compare(QLatin1String("ISO-8859-1"), Qt::CaseInsensitive) != 0)
            return;
        if (!latin9Letters)
            latin9Letters = holdsLatin9Letters(sample);
        if (*latin9Letters)
            guesses.push_back(QStringLiteral("ISO-8859-15"));
    };
    if (!icu.empty() && icu.front().confidence > kIcuFloorConfidence)
        guess(icu.front().name);
    const bool icuKnowsIt = icuCanName(fromUchardet);
    if (!fromUchardet.isEmpty() && !icuKnowsIt)
        guess(fromUchardet);
    for (size_t i = 0; i < icu.size() && i < size_t(kIcuGuessesChecked); ++i)
        if (icu[i].confidence > kIcuFloorConfidence)
            guess(icu[i].name);
    if (!fromUchardet.isEmpty() && icuKnowsIt)
        guess(fromUchardet);
    if (!icu.empty())
        guess(icu.front().name);
    Candidates candidates(sample);
    for (const QString& name : guesses)
        candidates.read(name);
    // Where every guess reads badly a text whose letters are mostly not ASCII ones, the code pages of such
    // scripts that ICU's detector has no recogniser for are read too (uchardet misses some Thai, naming UTF-8
    // for bytes that are not).
    if (candidates.bestReadsBadly() && mostlyHighBytes(sample))
        for (const QString& name : { QStringLiteral("windows-874"), QStringLiteral("ibm-866") })
            candidates.read(name);
    return candidates.best();
}

} // namespace zev
