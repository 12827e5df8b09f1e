/*
 * Decides under which name, and in which character type, LibreOffice gets a private copy of a
 * user's document. The locale variables are read first, and they tell whether a name that is not
 * ASCII can be opened. The copy's name follows from that answer, and the constructor makes the
 * folder and copies the file into it under that name. The object then owns the folder until its
 * destructor removes it.
 */
#include "extract/readers/libreoffice/libreoffice_document_copy.h"

#include "common/error.h"
#include "common/text_cut.h"
#include "common/tree_removal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>

namespace zev {

namespace {

// Whether `name` is a locale of this system whose character set is UTF-8.
bool isUtf8Locale(const QByteArray& name)
{
    // A locale that is not installed gives a null handle here, so a name ending in UTF-8 is not
    // enough: the C library must be able to load it.
    const locale_t locale = ::newlocale(LC_CTYPE_MASK, name.constData(), locale_t(nullptr));
    if (locale == locale_t(nullptr))
        return false;
    const bool utf8 = qstrcmp(::nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
    ::freelocale(locale);
    return utf8;
}

} // namespace

OfficeCharacterType officeCharacterType(const QProcessEnvironment& environment)
{
    QString variable;
    QString locale;
    for (const char* name : { "LC_ALL", "LC_CTYPE", "LANG" }) {
        variable = QString::fromLatin1(name);
        locale = environment.value(variable);
        // An empty variable counts as unset, so the search goes on. When none is set, the loop
        // ends with LANG's empty value, which is handled below like the C locale.
        if (!locale.isEmpty())
            break;
    }
    if (!locale.isEmpty() && locale != QLatin1String("C") && locale != QLatin1String("POSIX"))
        return OfficeCharacterType { {}, isUtf8Locale(locale.toLocal8Bit()) };
    if (!isUtf8Locale("C.UTF-8"))
        return OfficeCharacterType {};
    // LC_ALL overrides every other; below it LC_CTYPE decides the character type.
    return OfficeCharacterType { variable == QLatin1String("LC_ALL") ? variable : QStringLiteral("LC_CTYPE"), true };
}

QString libreOfficeCopyName(const QString& source, bool unicodeNames)
{
    const QString name = QFileInfo(source).fileName();
    // "report.docx" gives the suffix ".docx"; ".bashrc" matches from position 0 and so counts as a
    // name without a suffix.
    static const QRegularExpression plainSuffix(QStringLiteral("\\.[A-Za-z0-9]{1,8}$"));
    const QRegularExpressionMatch match = plainSuffix.match(name);
    const QString suffix = match.hasMatch() && match.capturedStart() > 0 ? match.captured() : QString();
    if (!unicodeNames && std::any_of(name.begin(), name.end(), [](QChar c) { return c.unicode() >= 0x80; }))
        return QStringLiteral("document") + suffix;
    // The suffix is ASCII, so its length in characters is its length in bytes: ".docx" leaves 250
    // of 255 bytes for the rest.
    return leftUtf8Bytes(name.chopped(suffix.size()), kMaxFileNameBytes - suffix.size()) + suffix;
}

LibreOfficeDocumentCopy::LibreOfficeDocumentCopy(const QString& source, const QString& folder)
    : m_folder(folder)
    , m_path(QDir(folder).filePath(libreOfficeCopyName(source, officeCharacterType(QProcessEnvironment::systemEnvironment()).unicodeNames)))
{
    // The destructor does not run for an object whose constructor throws, so the folder is removed
    // here before the error.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 || !QFile::copy(source, m_path)) {
        (void)removeTree(m_folder);
        throw Error(QStringLiteral("OSError"), QStringLiteral("cannot copy the file for LibreOffice"));
    }
}

LibreOfficeDocumentCopy::~LibreOfficeDocumentCopy()
{
    (void)removeTree(m_folder);
}

} // namespace zev
