#include "extract/readers/libreoffice/libreoffice_profile.h"

#include "common/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace zev {

namespace {

const QString kSettings = QStringLiteral("user/registrymodifications.xcu");

bool writeWhole(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

bool prepareLibreOfficeProfile(const QString& folder)
{
    // A new profile makes LibreOffice believe it was just installed or updated, and it then spends seconds of
    // processor time testing its drawing back-ends before it does anything: the profile says it has run.
    static const QByteArray settings = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                       "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
                                       "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
                                       "<item oor:path=\"/org.openoffice.Setup/Product\"><prop oor:name=\"ooSetupLastVersion\" oor:op=\"fuse\">"
                                       "<value>99.9</value></prop></item>\n"
                                       "</oor:items>\n";
    const QDir profile(folder);
    const QString file = profile.filePath(kSettings);
    return QFileInfo::exists(file) || (profile.mkpath(QStringLiteral("user")) && writeWhole(file, settings));
}

QString libreOfficeAcceptString(const QString& pipe)
{
    return QStringLiteral("pipe,name=") + pipe + QStringLiteral(";urp;StarOffice.ComponentContext");
}

bool setLibreOfficeStandingConnection(const QString& folder, const QString& accept)
{
    // LibreOffice writes each setting it keeps as one item of its own; an item of the setting from an earlier
    // start goes, whatever its value.
    static const QRegularExpression earlier(QStringLiteral("<item oor:path=\"/org\\.openoffice\\.Setup/Office\">"
                                                           "<prop oor:name=\"ooSetupConnectionURL\"[^>]*>.*?</item>\\n?"),
        QRegularExpression::DotMatchesEverythingOption);
    const QString path = QDir(folder).filePath(kSettings);
    const Result<QByteArray> read = readWholeFile(path);
    if (!read)
        return false;
    QString settings = QString::fromUtf8(read.value());
    settings.remove(earlier);
    const qsizetype end = settings.lastIndexOf(QLatin1String("</oor:items>"));
    if (end < 0)
        return false;
    if (!accept.isEmpty()) {
        settings.insert(end, QStringLiteral("<item oor:path=\"/org.openoffice.Setup/Office\"><prop oor:name=\"ooSetupConnectionURL\" oor:op=\"fuse\"><value>")
                + accept.toHtmlEscaped() + QStringLiteral("</value></prop></item>\n"));
    }
    AtomicWriteOptions options;
    options.permissions = 0600;
    return writeFileAtomically(path, settings.toUtf8(), options).ok();
}

} // namespace zev
