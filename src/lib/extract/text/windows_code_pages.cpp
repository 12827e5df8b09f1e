#include "extract/text/windows_code_pages.h"

#include <algorithm>
#include <iterator>

namespace zev {

namespace {

struct CodePageEncoding {
    int codePage;
    const char* encoding;
};

// Names that ICU knows, but for Johab, which only iconv has (StreamingDecoder reads it with iconv); a test
// checks each against the decoder and LibreOffice. Where the code page's own table is missing, one that reads
// its text alike stands in: Shift_JIS for Mac Japanese, Big5, GB2312 and Windows' Hangul for the Mac's
// Chinese and Korean. Windows' 936 is GBK with its euro sign at 0x80, as Windows and LibreOffice read it
// (GB18030's table has no character there). US-ASCII text with bytes above 127 was written in Windows-1252,
// as Excel's CODEPAGE 367 and LibreOffice take it.
constexpr CodePageEncoding kCodePages[] = {
    { 437, "ibm-437" }, { 708, "ISO-8859-6" }, { 720, "ibm-720" }, { 737, "ibm-737" }, { 775, "ibm-775" },
    { 850, "ibm-850" }, { 852, "ibm-852" }, { 855, "ibm-855" }, { 857, "ibm-857" }, { 858, "ibm-858" },
    { 860, "ibm-860" }, { 861, "ibm-861" }, { 862, "ibm-862" }, { 863, "ibm-863" }, { 864, "ibm-864" },
    { 865, "ibm-865" }, { 866, "ibm-866" }, { 869, "ibm-869" }, { 874, "windows-874" },
    { 932, "windows-31j" }, { 936, "windows-936" }, { 949, "windows-949" }, { 950, "windows-950" },
    { 1200, "UTF-16LE" }, { 1201, "UTF-16BE" },
    { 1250, "windows-1250" }, { 1251, "windows-1251" }, { 1252, "windows-1252" }, { 1253, "windows-1253" },
    { 1254, "windows-1254" }, { 1255, "windows-1255" }, { 1256, "windows-1256" }, { 1257, "windows-1257" },
    { 1258, "windows-1258" }, { 1361, "JOHAB" },
    { 10000, "macintosh" }, { 10001, "Shift_JIS" }, { 10002, "windows-950" }, { 10003, "windows-949" },
    { 10006, "x-mac-greek" }, { 10007, "x-mac-cyrillic" }, { 10008, "GB2312" }, { 10029, "x-mac-centraleurroman" },
    { 10081, "x-mac-turkish" },
    { 20127, "windows-1252" }, { 20866, "KOI8-R" }, { 21866, "KOI8-U" },
    { 28591, "ISO-8859-1" }, { 28592, "ISO-8859-2" }, { 28593, "ISO-8859-3" }, { 28594, "ISO-8859-4" },
    { 28595, "ISO-8859-5" }, { 28596, "ISO-8859-6" }, { 28597, "ISO-8859-7" }, { 28598, "ISO-8859-8" },
    { 28599, "ISO-8859-9" }, { 28603, "ISO-8859-13" }, { 28605, "ISO-8859-15" },
    { 51932, "EUC-JP" }, { 51949, "EUC-KR" }, { 54936, "GB18030" }, { 65001, "UTF-8" },
};

static_assert(std::is_sorted(std::begin(kCodePages), std::end(kCodePages),
    [](const CodePageEncoding& a, const CodePageEncoding& b) { return a.codePage < b.codePage; }));

} // namespace

QString encodingOfWindowsCodePage(int codePage)
{
    const auto found = std::lower_bound(std::begin(kCodePages), std::end(kCodePages), codePage,
        [](const CodePageEncoding& entry, int wanted) { return entry.codePage < wanted; });
    if (found == std::end(kCodePages) || found->codePage != codePage)
        return {};
    return QString::fromLatin1(found->encoding);
}

int codePageOfWindowsCharset(int charset)
{
    switch (charset) {
    case 0: return 1252;   // ANSI
    case 2: return 1252;   // symbol fonts: their glyphs have no code page
    case 77: return 10000; // Mac Roman
    case 78: return 10001; // Mac Japanese
    case 79: return 10003; // Mac Korean
    case 80: return 10008; // Mac Simplified Chinese
    case 81: return 10002; // Mac Traditional Chinese
    case 85: return 10006; // Mac Greek
    case 86: return 10081; // Mac Turkish
    case 88: return 10029; // Mac Central European
    case 89: return 10007; // Mac Cyrillic
    case 128: return 932;  // Shift-JIS
    case 129: return 949;  // Hangul
    case 130: return 1361; // Johab
    case 134: return 936;  // GB2312, read as GBK, its superset
    case 136: return 950;  // Big5
    case 161: return 1253; // Greek
    case 162: return 1254; // Turkish
    case 163: return 1258; // Vietnamese
    case 177: return 1255; // Hebrew
    case 178: return 1256; // Arabic
    case 186: return 1257; // Baltic
    case 204: return 1251; // Cyrillic
    case 222: return 874;  // Thai
    case 238: return 1250; // Central European
    case 254: return 437;  // PC 437
    case 255: return 850;  // OEM
    default: return 0;     // the document's code page (1 is "default")
    }
}

std::vector<int> windowsCodePages()
{
    std::vector<int> codePages;
    for (const CodePageEncoding& entry : kCodePages)
        codePages.push_back(entry.codePage);
    return codePages;
}

} // namespace zev
