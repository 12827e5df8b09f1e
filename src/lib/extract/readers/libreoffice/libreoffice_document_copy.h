#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace zev {

// LibreOffice turns a document's address into a file name in the character set of its locale's character type
// (LC_ALL, else LC_CTYPE, else LANG), and cannot open a file whose name that set lacks. In the C locale (also
// where none is set) that is every name that is not ASCII, so LibreOffice gets the same locale in UTF-8 there.
struct OfficeCharacterType {
    QString variable;          // the variable that LibreOffice gets as C.UTF-8, empty when none
    bool unicodeNames = false; // whether LibreOffice can open a file whose name is not ASCII
};

// The character type LibreOffice has in `environment`, and the variable that gives it.
OfficeCharacterType officeCharacterType(const QProcessEnvironment& environment);

// The name of LibreOffice's private copy of the user's file `source`: the file's own name, so that a document
// that shows its name (a Word FILENAME field) shows the user's, at most 255 bytes of UTF-8 (cut on a code-point
// boundary before a plain suffix, which is kept). Without `unicodeNames` (LibreOffice's locale cannot name such
// a file), a name that is not ASCII becomes "document" and its plain suffix.
QString libreOfficeCopyName(const QString& source, bool unicodeNames);

// LibreOffice's private copy of the user's file `source`, made in the folder `folder` of its own (which does not
// exist yet, in a private folder); the folder goes with the object, also when the copy failed. Throws OSError
// when it cannot be made.
class LibreOfficeDocumentCopy final {
public:
    LibreOfficeDocumentCopy(const QString& source, const QString& folder);
    ~LibreOfficeDocumentCopy();
    LibreOfficeDocumentCopy(const LibreOfficeDocumentCopy&) = delete;
    LibreOfficeDocumentCopy& operator=(const LibreOfficeDocumentCopy&) = delete;

    const QString& path() const { return m_path; }

private:
    const QString m_folder;
    const QString m_path;
};

} // namespace zev
