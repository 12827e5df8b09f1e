#pragma once

#include <QString>

#include <vector>

namespace zev {

// The name the text decoder (StreamingDecoder) knows a Windows code page by: the numbers of RTF's \ansicpg and
// \cpg, of an Excel workbook's CODEPAGE record and of the font character sets below. The one table of the
// program for them, so every reader reads a code page alike. Empty for a code page it has no table for.
QString encodingOfWindowsCodePage(int codePage);

// The Windows code page of a font's character set (RTF's \fcharset, Windows' LOGFONT charset): 0 for the
// default character set (1) and those without a code page of their own.
int codePageOfWindowsCharset(int charset);

// Every code page encodingOfWindowsCodePage names, in increasing order.
std::vector<int> windowsCodePages();

} // namespace zev
