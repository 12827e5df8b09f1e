#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace zev {

// A charset detector's guess: a name the decoder (StreamingDecoder) knows, and how sure the detector is
// (ICU's confidence, 0 to 100).
struct EncodingGuess {
    QString name;
    int confidence = 0;
};

// What ICU's charset detector names for the sample, its first four matches, best first, leaving out names the
// decoder does not know and UTF-16 and UTF-32 for bytes that hold no NUL: every space, line end and ASCII character of such text
// has a NUL byte, and without one the detector's guess of them is only its floor of confidence (it took a table
// drawn in DOS code page 437 for UTF-16BE, every letter turned into CJK).
std::vector<EncodingGuess> icuEncodingGuesses(const QByteArray& sample);

// The encoding of text in a legacy code page: bytes with no byte-order mark, no NUL and that are not UTF-8.
// Two detectors guess: ICU's, which knows the Chinese, Japanese and Korean encodings well and a dozen
// single-byte ones, and uchardet, which also knows the code pages ICU's lacks (DOS Cyrillic IBM866, Thai
// TIS-620, Baltic Windows-1257 and ISO-8859-13, ISO-8859-15, ...). A multi-byte encoding uchardet names is
// taken where the sample reads whole in it (every byte decodes, and more than 64 characters are not ASCII),
// without ICU's detector, which costs more than the rest. ICU's detector weighs 4 KiB from the line of the
// first byte above 0x7F. A guess of ICU's that it is sure of (confidence 100) for a double-byte encoding is
// taken. Otherwise no guess is taken on its confidence alone,
// as ICU's detector gives one to code pages that read none of the letters right (16 of 100 for DOS Cyrillic
// read as Greek, 54 for Thai read as EUC-JP): uchardet's guess and ICU's first three are each read, and the
// one whose text holds the fewest characters no text in that encoding holds (implausibleCharacters) is taken.
// Of guesses whose text is as plausible, the first goes in this order: ICU's first above the floor of its
// confidence (10, which any well-formed bytes get), so another guess wins only where its text reads strictly
// better (a short Latin-1 sentence, which ICU names with a confidence below 50, is no longer read in the
// Baltic or Central European code page uchardet names for it); uchardet's where ICU's detector does not know
// that code page (so could not weigh it); ICU's others above that floor; uchardet's where ICU's detector
// weighed it lower; ICU's first at that floor. Where
// even the best of them reads badly (an implausible character for every 20 that are not ASCII) a text
// mostly of bytes above 0x7F, the code pages of the scripts that ICU's detector has no recogniser for and
// uchardet may miss (Thai, DOS Cyrillic) are read too. An ISO-8859 code page named for bytes that hold the
// control range 0x80-0x9F is read as the Windows code page that puts its quotes, dashes and euro sign there
// (ISO-8859-1 as Windows-1252, ISO-8859-9 as Windows-1254, TIS-620 as Windows-874, ...), as browsers read
// those labels; ISO-8859-1 is read as ISO-8859-15 too where the bytes differ between the two. Empty when
// neither detector names anything.
QString detectLegacyEncoding(const QByteArray& sample);

// How many characters of a decoded text no text in one encoding would hold: bytes that did not decode,
// control characters (but tab, line ends, form feed and ESC), private-use and unassigned characters; a word
// whose letters are of two scripts (Latin beside Chinese, Japanese or Korean aside: "PDF文件"); a word of three
// or more letters all of them accented Latin ones ("Ïðèâåò" for Привет read as Windows-1252); a lower-case
// letter followed by a capital inside a word, one of them not ASCII; a character of the symbol rows of
// Latin-1 and Windows' code pages (¢ ¦ ¨ ¬ ¯ ´ ¸ ½ ...) beside a letter, and the currency sign ¤ anywhere;
// Czech's ů and Slovak's ŕ and ĺ at a word's start or after a vowel; and one more where the text's accented
// Latin letters are of no one language's alphabet ("biudþetas, siekë, eurø": Icelandic, French and Danish
// letters, for Lithuanian read as Latin-1). Text read in its own encoding holds next to none of these; read in
// another one, most of its letters give one.
int implausibleCharacters(const QString& text);

} // namespace zev
