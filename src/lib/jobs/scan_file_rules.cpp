#include "jobs/scan_file_rules.h"

#include <QStringList>

namespace zev {

// Bridge until the shared file helpers land: the same rules, judged by the base name alone.
namespace {

bool baseNameIsTemporary(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = slash < 0 ? path : path.mid(slash + 1);
    if (name.startsWith(QLatin1Char('~')) || name.startsWith(QLatin1String(".~")))
        return true;
    const QString lower = name.toLower();
    static const QStringList endings = {QStringLiteral(".tmp"),    QStringLiteral(".temp"), QStringLiteral(".bak"),
                                        QStringLiteral(".backup"), QStringLiteral(".swp"),  QStringLiteral(".swo"),
                                        QStringLiteral(".dwl"),    QStringLiteral(".dwl2"), QStringLiteral(".ffs_tmp")};
    for (const QString& ending : endings) {
        if (lower.endsWith(ending))
            return true;
    }
    if (name.startsWith(QLatin1Char('.')) && name != QLatin1String(".") && name != QLatin1String("..")) {
        static const QStringList allowed = {QStringLiteral(".gitignore"), QStringLiteral(".env"),
                                            QStringLiteral(".config"), QStringLiteral(".htaccess")};
        bool keep = false;
        for (const QString& prefix : allowed)
            keep = keep || lower.startsWith(prefix);
        if (!keep)
            return true;
    }
    return lower == QLatin1String("thumbs.db") || lower == QLatin1String("desktop.ini") ||
           lower == QLatin1String(".ds_store");
}

} // namespace

TempFileTest standardTempFileTest()
{
    return &baseNameIsTemporary;
}

QSet<QString> standardSupportedExtensions()
{
    static const QSet<QString> extensions = {
        QStringLiteral(".md"),   QStringLiteral(".avi"),  QStringLiteral(".bmp"),  QStringLiteral(".csv"),
        QStringLiteral(".doc"),  QStringLiteral(".flv"),  QStringLiteral(".gif"),  QStringLiteral(".ini"),
        QStringLiteral(".jpg"),  QStringLiteral(".log"),  QStringLiteral(".m4v"),  QStringLiteral(".mkv"),
        QStringLiteral(".mov"),  QStringLiteral(".mp4"),  QStringLiteral(".mpg"),  QStringLiteral(".pdf"),
        QStringLiteral(".png"),  QStringLiteral(".ppt"),  QStringLiteral(".rtf"),  QStringLiteral(".svg"),
        QStringLiteral(".txt"),  QStringLiteral(".wmv"),  QStringLiteral(".xls"),  QStringLiteral(".xml"),
        QStringLiteral(".yml"),  QStringLiteral(".azw3"), QStringLiteral(".docx"), QStringLiteral(".epub"),
        QStringLiteral(".html"), QStringLiteral(".jpeg"), QStringLiteral(".json"), QStringLiteral(".mobi"),
        QStringLiteral(".mpeg"), QStringLiteral(".pptx"), QStringLiteral(".tiff"), QStringLiteral(".webm"),
        QStringLiteral(".webp"), QStringLiteral(".xlsx"), QStringLiteral(".yaml")};
    return extensions;
}

} // namespace zev
