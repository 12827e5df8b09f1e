#include "extract/text/text_file_content.h"

#include "extract/text/rtf_text.h"
#include "extract/text/text_decoding.h"

#include <QIODevice>

namespace zev {

Result<QString> readTextFileContent(QIODevice& device, const QString& extension, qsizetype maxChars)
{
    // A file named .rtf that holds plain text is read as the text it is.
    if (extension.compare(QLatin1String(".rtf"), Qt::CaseInsensitive) == 0 && startsAsRtf(device.peek(64)))
        return readRtfText(device, maxChars);
    return readDecodedText(device, maxChars);
}

} // namespace zev
