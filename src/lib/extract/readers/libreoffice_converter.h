#pragma once

#include <QString>

#include <functional>
#include <memory>

class QTemporaryDir;

namespace zev {

// Converts Office files with LibreOffice run headless, one conversion at a time, on the automation thread.
// Every conversion works on a copy of the file in a private temporary folder (the user's folder never gets a
// lock file) and runs in a profile of this converter's own, so a LibreOffice the user has open is left alone.
// A conversion past the time limit is ended together with every process it started (its process group).
// Not thread-safe: only the automation thread calls it.
class LibreOfficeConverter final {
public:
    // `program` empty: `soffice` as found on PATH when the first conversion needs it.
    explicit LibreOfficeConverter(QString program = {}, double timeLimitSeconds = 120);
    ~LibreOfficeConverter(); // removes the profile
    LibreOfficeConverter(const LibreOfficeConverter&) = delete;
    LibreOfficeConverter& operator=(const LibreOfficeConverter&) = delete;

    // The LibreOffice program on PATH ("soffice", else "libreoffice"), or empty text when there is none.
    static QString findProgram();

    // Converts `source` to `format` ("docx", "xlsx", "pptx", or any other target LibreOffice knows) and
    // hands the converted file to `read` while it exists; the temporary files are removed afterwards, also
    // when `read` throws. Throws Error: FileNotFoundError when the program is missing, Timeout when the
    // conversion ran past the limit, OSError when LibreOffice could not convert the file.
    void convert(const QString& source, const QString& format, const std::function<void(const QString& converted)>& read);

    // Removes profile folders that earlier runs of the program left behind (their process has ended).
    static void removeAbandonedProfiles();

private:
    QString programPath() const;
    const QString& profileUrl();

    QString m_program;
    double m_timeLimitSeconds;
    std::unique_ptr<QTemporaryDir> m_profile; // created with the first conversion
    QString m_profileUrl;
};

} // namespace zev
