#pragma once

#include "confinement.h"

#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace zev::test {

// What the other account of tool_other_account.cpp did while it ran.
struct OtherAccountReport {
    QStringList commandLines;               // each command line of this process's descendants it read, once
    QStringList seen;                       // "<where> <path>": each of the user's pipes it saw, in /tmp or /proc/net/unix
    QList<QPair<QString, QString>> learned; // (where, path): each pipe name it learned, and where from
    QStringList bound;                      // each name it took
    QStringList connected;                  // each name under which a connection reached it
    QStringList learnedFrom(const QString& where) const;
};

// Another account (kOtherAccount) beside this process, which learns every pipe name of the account `owner` it
// can from this process's descendants and /tmp, and takes each as soon as it is free (tool_other_account.cpp).
// Root only. Ended with the object.
class OtherAccount final {
public:
    struct Options {
        uid_t owner = 0;
        bool answerSingleInstance = false; // else it leaves a LibreOffice that hands it its arguments waiting
        QString only;                      // "accept", "single-instance", or empty: both
        int spinSeconds = 30;              // how long it tries each name it learned
    };
    // `report`: a file it writes what it does to (in a folder root may write).
    OtherAccount(const Options& options, const QString& report);
    ~OtherAccount();
    OtherAccount(const OtherAccount&) = delete;
    OtherAccount& operator=(const OtherAccount&) = delete;

    // Why it did not start, empty when it runs.
    const QString& failure() const { return m_failure; }
    // Ends it (it removes the sockets it took) and reads what it did.
    OtherAccountReport stop();

private:
    QProcess m_process;
    QString m_report;
    QString m_failure;
};

// Gives `path` and everything below it (never through a link) to `account`.
bool giveTo(const QString& path, const Account& account);

} // namespace zev::test
