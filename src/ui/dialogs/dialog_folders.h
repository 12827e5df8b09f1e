#pragma once

#include <QHash>
#include <QString>

namespace zev {

// Where each kind of file dialog of the window opens: the folder last chosen for that purpose in this run,
// while it still exists, else the home folder (never the program's working folder, where its settings
// live). Kept in memory for the run only. GUI thread only.
class DialogFolders final {
public:
    enum class Purpose {
        OrganiseSource, // the organise page's folder to take in
        OrganiseOutput, // the organise page's output folder (its last choice is also the stored output folder)
        RenameSource,   // the rename page's folder
        ExtractFiles,   // the files of the text-extraction page
        ExtractExport,  // where the extracted text is saved
        SearchFolder,   // a folder to scan into the search index
    };

    // The folder a dialog for `purpose` opens at.
    QString start(Purpose purpose) const;
    // `startFile` in the folder a save dialog for `purpose` opens at.
    QString start_file(Purpose purpose, const QString& startFile) const;

    // What the user chose: a folder is kept as it is, a file (or a file to be written) by its folder.
    // An empty choice (a cancelled dialog) changes nothing.
    void remember(Purpose purpose, const QString& chosen);

private:
    QHash<int, QString> m_folders;
};

} // namespace zev
