#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <optional>

namespace zev::test {

// Gives a test a temporary HOME and working directory (and clears XDG_* folders), so that configuration,
// logs and caches land in a folder that disappears afterwards: the shared logger's next record opens the
// app.log of the new home. Restores everything on destruction.
class ScopedTestEnvironment {
public:
    ScopedTestEnvironment();
    ~ScopedTestEnvironment();
    ScopedTestEnvironment(const ScopedTestEnvironment&) = delete;
    ScopedTestEnvironment& operator=(const ScopedTestEnvironment&) = delete;

    QString root() const { return m_dir.path(); }
    QString home() const;
    QString workingDirectory() const;
    // A path below the temporary root (not created).
    QString path(const QString& relative) const;

    // Sets (or with nullopt, unsets) a variable until the end of the scope.
    void setVariable(const char* name, std::optional<QByteArray> value);

private:
    QTemporaryDir m_dir;
    QString m_oldWorkingDirectory;
    std::map<QByteArray, std::optional<QByteArray>> m_saved;
};

// Writes a file (creating parent folders); returns its absolute path.
QString writeFile(const QString& path, const QByteArray& content);

} // namespace zev::test
