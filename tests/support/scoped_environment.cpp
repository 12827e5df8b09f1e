#include "scoped_environment.h"

#include "foundation/activity_tracker.h"
#include "foundation/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace zev::test {

namespace {

void reopenSharedLogs()
{
    logger().reopenForTesting();
    ActivityTracker::instance().reopenForTesting();
}

} // namespace

ScopedTestEnvironment::ScopedTestEnvironment()
    : m_oldWorkingDirectory(QDir::currentPath())
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary test folder");
    QDir(m_dir.path()).mkpath(QStringLiteral("home"));
    QDir(m_dir.path()).mkpath(QStringLiteral("work"));
    setVariable("HOME", QFile::encodeName(home()));
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "APPDATA"})
        setVariable(name, std::nullopt);
    QDir::setCurrent(workingDirectory());
    // The shared logs stay open for the whole process: this case's lines go to its own log folder.
    reopenSharedLogs();
}

ScopedTestEnvironment::~ScopedTestEnvironment()
{
    QDir::setCurrent(m_oldWorkingDirectory);
    for (const auto& [name, value] : m_saved) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
    reopenSharedLogs();
}

QString ScopedTestEnvironment::home() const
{
    return m_dir.filePath(QStringLiteral("home"));
}

QString ScopedTestEnvironment::workingDirectory() const
{
    return m_dir.filePath(QStringLiteral("work"));
}

QString ScopedTestEnvironment::path(const QString& relative) const
{
    return m_dir.filePath(relative);
}

void ScopedTestEnvironment::setVariable(const char* name, std::optional<QByteArray> value)
{
    const QByteArray key(name);
    if (m_saved.find(key) == m_saved.end())
        m_saved[key] = qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

QString writeFile(const QString& path, const QByteArray& content)
{
    const QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    QFile file(info.absoluteFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        throw std::runtime_error("cannot write test file " + path.toStdString());
    return info.absoluteFilePath();
}

} // namespace zev::test
