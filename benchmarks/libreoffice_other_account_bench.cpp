// Word and PowerPoint files read by LibreOffice while another account on the machine does what it can to stall
// or switch LibreOffice off (tests/support/tool_other_account.cpp: it polls /proc every millisecond, watches
// /tmp, and binds every pipe name it learns the moment it is free). Each file goes through the readers as the
// extraction page sends it, one after the other, on one office thread; the figures: files read by LibreOffice
// with their text, files that waited out their limit, files that failed (and how fast), LibreOffice's starts,
// and what the other account saw and took.
//
// Root only: the office thread becomes a plain account of the system (or one the user list does not know), the
// other account is 65534, and the system can be made to refuse the private view of /tmp on the office thread.
//
//   libreoffice_other_account_bench [--files N] [--attack none|hang|answer] [--refuse none|namespaces|mount]
//       [--account plain|unlisted] [--limit SECONDS] [--restart-every-file] [--only accept|single-instance]
//   --files: N .doc and N .ppt files, alternating (default 4); --attack: no other account, or one whose
//   single-instance listener leaves LibreOffice waiting (hang, the default) or tells it its arguments were
//   handled (answer); --refuse: what the system refuses (default namespaces: the shared /tmp); --account: the
//   user (default plain); --limit: each file's limit, as the office thread's 120 s (default 120);
//   --restart-every-file: LibreOffice is ended after each file, so every file starts one; --only: the other
//   account goes after the accept pipes alone, or the single-instance pipes alone.
#include "extract/readers/document_readers.h"
#include "extract/readers/libreoffice/com_worker.h"
#include "extract/readers/libreoffice/libreoffice_automation.h"
#include "extract/readers/libreoffice/libreoffice_session.h"
#include "extract/readers/libreoffice/office_automation.h"
#include "foundation/logger.h"

#include "support/confinement.h"
#include "support/office_fixture.h"
#include "support/other_account.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace zev;
using namespace zev::test;

namespace {

struct Settings {
    int files = 4;
    QString attack = QStringLiteral("hang");
    QString refuse = QStringLiteral("namespaces");
    QString account = QStringLiteral("plain");
    double limit = 120;
    bool restartEveryFile = false;
    QString only;
};

Settings parse(const QStringList& arguments)
{
    Settings settings;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const QString value = arguments.value(i + 1);
        if (argument == QLatin1String("--restart-every-file")) {
            settings.restartEveryFile = true;
            continue;
        }
        ++i;
        if (argument == QLatin1String("--files"))
            settings.files = value.toInt();
        else if (argument == QLatin1String("--attack"))
            settings.attack = value;
        else if (argument == QLatin1String("--refuse"))
            settings.refuse = value;
        else if (argument == QLatin1String("--account"))
            settings.account = value;
        else if (argument == QLatin1String("--limit"))
            settings.limit = value.toDouble();
        else if (argument == QLatin1String("--only"))
            settings.only = value;
        else {
            std::fprintf(stderr, "unknown argument %s\n", qPrintable(argument));
            std::exit(2);
        }
    }
    return settings;
}

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const Settings settings = parse(app.arguments());
    if (const QString why = whyAccountsCannotBePlayed(); !why.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    const Account user = settings.account == QLatin1String("unlisted") ? accountWithoutEntry() : *plainAccount();
    QTemporaryDir work(QStringLiteral("/var/tmp/zev-other-account-bench-XXXXXX"));
    const QDir folder(work.path());
    for (const char* name : { "fixtures", "home", "tmp" })
        folder.mkpath(QString::fromLatin1(name));
    qputenv("HOME", QFile::encodeName(folder.filePath(QStringLiteral("home"))));
    qputenv("TMPDIR", QFile::encodeName(folder.filePath(QStringLiteral("tmp"))));
    qunsetenv("XDG_RUNTIME_DIR");

    // The files, written by root's own LibreOffice before anything else runs.
    QStringList files;
    const QString doc = convertWithLibreOffice(writeWordPackage(folder.filePath(QStringLiteral("fixtures/letter.docx")), { QStringLiteral("Brief an die Kanzlei") }),
        QStringLiteral("doc"), folder.filePath(QStringLiteral("fixtures")));
    const QString ppt = convertWithLibreOffice(
        writePresentationPackage(folder.filePath(QStringLiteral("fixtures/deck.pptx")), { { QStringLiteral("Jahresrückblick"), QStringLiteral("Umsatz im Norden") } }),
        QStringLiteral("ppt"), folder.filePath(QStringLiteral("fixtures")));
    if (doc.isEmpty() || ppt.isEmpty()) {
        std::fprintf(stderr, "LibreOffice did not write the files\n");
        return 1;
    }
    for (int i = 1; i <= settings.files; ++i) {
        for (const QString& source : { doc, ppt }) {
            const QString copy = folder.filePath(QStringLiteral("fixtures/file-%1.%2").arg(i).arg(QFileInfo(source).suffix()));
            QFile::copy(source, copy);
            files << copy;
        }
    }
    // The log is opened here, by root, and the office thread writes to it as the user.
    logger().info(QStringLiteral("[bench] LibreOffice beside another account"));
    if (!giveTo(work.path(), user)) {
        std::fprintf(stderr, "the work folder cannot be given to the user\n");
        return 1;
    }

    std::unique_ptr<OtherAccount> other;
    if (settings.attack != QLatin1String("none")) {
        OtherAccount::Options options;
        options.owner = user.uid;
        options.answerSingleInstance = settings.attack == QLatin1String("answer");
        options.only = settings.only;
        options.spinSeconds = int(settings.limit) + 30;
        other = std::make_unique<OtherAccount>(options, folder.filePath(QStringLiteral("other-account.log")));
        if (!other->failure().isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(other->failure()));
            return 1;
        }
    }

    const auto platform = std::make_shared<LibreOfficeAutomation>(LibreOfficeSessionOptions {}, settings.limit);
    auto worker = COMWorker::create(platform);
    const QString confined = worker->submit(
        [&settings, user](COMWorker&) {
            QString why = actAsAccount(user.uid, user.gid, ThreadScope::CallingThread);
            if (why.isEmpty() && settings.refuse != QLatin1String("none"))
                why = refuseTmpView(settings.refuse == QLatin1String("mount") ? TmpViewRefusal::Mount : TmpViewRefusal::Namespaces, ThreadScope::CallingThread);
            return why;
        },
        600);
    if (!confined.isEmpty()) {
        std::fprintf(stderr, "the office thread cannot be confined: %s\n", qPrintable(confined));
        return 1;
    }
    ReaderServices services = readerServicesOn(worker);
    services.runWordTask = [worker, &settings](const QString& path, double) {
        return worker->submit([path](COMWorker& w) { return wordTask(w, path); }, settings.limit);
    };
    services.runPowerPointTask = [worker, &settings](const QString& path, double) {
        return worker->submit([path](COMWorker& w) { return powerPointTask(w, path); }, settings.limit);
    };

    std::printf("account %u%s, other account %s, system refuses %s, limit %.0f s%s\n", unsigned(user.uid),
        settings.account == QLatin1String("unlisted") ? " (not in the user list)" : "", qPrintable(settings.attack), qPrintable(settings.refuse),
        settings.limit, settings.restartEveryFile ? ", LibreOffice ended after every file" : "");
    std::fflush(stdout);
    int read = 0, waited = 0, failed = 0;
    double failedSeconds = 0;
    QElapsedTimer whole;
    whole.start();
    for (const QString& file : files) {
        const bool word = file.endsWith(QLatin1String(".doc"));
        QElapsedTimer timer;
        timer.start();
        const ReaderResult result = word ? extract_doc_content(file, 5000, true, {}, services) : extract_ppt_content(file, 5000, {}, true, {}, services);
        const double seconds = double(timer.elapsed()) / 1000.0;
        const bool hasText = result.text.contains(word ? QStringLiteral("Brief an die Kanzlei") : QStringLiteral("Jahresrückblick"));
        const QString error = result.unreadable ? result.unreadable->describe() : QString();
        QString verdict;
        if (result.method == reader_labels::kAutomation && hasText) {
            ++read;
            verdict = QStringLiteral("read");
        } else if (seconds >= settings.limit * 0.9) {
            ++waited;
            verdict = QStringLiteral("waited out its limit");
        } else {
            ++failed;
            failedSeconds += seconds;
            verdict = QStringLiteral("failed");
        }
        std::printf("  %-12s %-22s %7.2f s  %s\n", qPrintable(QFileInfo(file).fileName()), qPrintable(verdict), seconds, qPrintable(error.left(200)));
        std::fflush(stdout);
        if (settings.restartEveryFile)
            worker->submit([](COMWorker& w) { w.drop_app(kWordProgId); w.drop_app(kPowerPointProgId); }, 600);
    }
    worker->requestStop();
    worker->waitUntilStopped(std::chrono::minutes(10));

    logger().flush();
    const QString log = readText(logger().appLogPath());
    // The form of each start is read from its log line: with a start per file no session is left to ask.
    std::printf("%d of %d files read by LibreOffice, %d waited out their limit, %d failed (%.2f s on average), %.1f s in all; "
                "LibreOffice started %lld times (%lld in a private view of /tmp, %lld in the shared /tmp), %lld starts failed\n",
        read, int(files.size()), waited, failed, failed ? failedSeconds / failed : 0.0, double(whole.elapsed()) / 1000.0,
        log.count(QStringLiteral("[LibreOffice] 已启动")), log.count(QStringLiteral("私有 /tmp 视图)")),
        log.count(QStringLiteral("，共享 /tmp")), log.count(QStringLiteral("[LibreOffice] 启动失败")));
    if (other) {
        const OtherAccountReport report = other->stop();
        for (const QString& line : report.commandLines)
            std::printf("  the other account read the command line: %s\n", qPrintable(line));
        for (const QString& line : report.seen)
            std::printf("  the other account saw in %s\n", qPrintable(line));
        QMap<QString, int> learned;
        for (const auto& [where, path] : report.learned)
            learned[where] += 1;
        for (auto it = learned.cbegin(); it != learned.cend(); ++it)
            std::printf("  the other account learned %d names from %s\n", it.value(), qPrintable(it.key()));
        std::printf("  the other account took %lld names and got %lld connections\n", report.bound.size(), report.connected.size());
    }
    return 0;
}
