/*
 * Keeps a resumable record of one organise job as a JSON file. The record is held in memory as
 * ready-made text, to which new entries are appended; a background thread writes the joined text
 * after every SAVE_INTERVAL accepted entries. A run begins with initialize or adopt, whose token
 * must accompany later entries, and ends with suspend, which keeps the file, or complete, which
 * deletes it. m_mutex guards the record, m_fileMutex orders the writes and is taken before m_mutex
 * when both are needed, and m_writerMutex guards the writer thread's flags.
 */
#include "task_checkpoint.h"

#include "common/error.h"
#include "common/local_time_text.h"
#include "common/text_cut.h"
#include "foundation/logger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace zev {

namespace {

using json = nlohmann::ordered_json;

QString nowText() { return currentLocalTimeText(QStringLiteral("yyyy-MM-ddTHH:mm:ss")); }

std::string utf8(const QString& text) { return text.toStdString(); }

// The fallback covers a missing member, a member that is not a string and a value that is not an
// object. A string that is present but empty is returned as it is.
QString textOf(const json& object, const char* key, const QString& fallback)
{
    if (!object.is_object())
        return fallback;
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : fallback;
}

// The environment variable wins on Windows and macOS, with the home folder as the substitute when
// it is empty. On other platforms the folder hangs off the process's current directory, so the
// checkpoint is found again only from the same directory.
QString configurationFolder()
{
#if defined(Q_OS_WIN)
    const QByteArray appData = qgetenv("APPDATA");
    const QString base = appData.isEmpty() ? QDir::homePath() : QString::fromLocal8Bit(appData);
    return QDir(base).filePath(QStringLiteral("zevorurud"));
#elif defined(Q_OS_MACOS)
    const QByteArray home = qgetenv("HOME");
    const QString base = home.isEmpty() ? QDir::homePath() : QString::fromLocal8Bit(home);
    return QDir(base).filePath(QStringLiteral("Library/Application Support/zevorurud"));
#else
    return QDir::current().filePath(QStringLiteral("zevorurud"));
#endif
}

void appendSerialized(QByteArray& out, const json& value);

void appendKey(QByteArray& out, const std::string& key)
{
    // Dumping the key as a JSON string supplies its quotes and escapes. The replace handler puts a
    // substitute character for invalid UTF-8, where the default handler would throw.
    out += QByteArray::fromStdString(json(key).dump(-1, ' ', false, json::error_handler_t::replace));
    out += ": ";
}

// Appends one item to the text of an array's items.
void appendItem(QByteArray& items, const json& item)
{
    // Empty text stands for "no items yet". This works because even the shortest JSON value, such
    // as 0 or "", serialises to at least one character.
    if (!items.isEmpty())
        items += ", ";
    appendSerialized(items, item);
}

// Walks objects and arrays recursively and leaves scalars to the library. The result is a single
// line with a blank after each comma and colon: {"a":[1,2]} becomes {"a": [1, 2]}.
void appendSerialized(QByteArray& out, const json& value)
{
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            if (!first)
                out += ", ";
            first = false;
            appendKey(out, key);
            appendSerialized(out, item);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first)
                out += ", ";
            first = false;
            appendSerialized(out, item);
        }
        out += ']';
    } else {
        out += QByteArray::fromStdString(value.dump(-1, ' ', false, json::error_handler_t::replace));
    }
}

} // namespace

// The local static is built on first use, which the language makes thread-safe. Its destructor
// runs at program exit and waits for the writer thread.
TaskCheckpoint& task_checkpoint()
{
    static TaskCheckpoint instance;
    return instance;
}

QString TaskCheckpoint::checkpointPath()
{
    const QString folder = configurationFolder();
    // The folder is created on every call, also for mere reads. The outcome is not checked here; a
    // folder that could not be made shows up as a failed write.
    QDir().mkpath(folder);
    return QDir(folder).filePath(QStringLiteral("task_checkpoint.json"));
}

// Copies only the keys listed here, so other options do not reach the file. A null counts as
// missing: {"language": null, "x": 1} yields the language "chinese", the defaults for the rest and
// no "x".
json TaskCheckpoint::resumeOptions(const json& options)
{
    const std::pair<const char*, json> keys[] = {
        {"filelist", json::array()},      {"savepath", ""},
        {"language", "chinese"},          {"params", json::object()},
        {"basenow", false},               {"enable_aggregation", true},
        {"deduplication", false},         {"onlinemodel", ""},
        {"islocal", false},               {"folder_classify_mode", false},
    };
    json result = json::object();
    for (const auto& [key, fallback] : keys) {
        const auto it = options.is_object() ? options.find(key) : options.end();
        result[key] = options.is_object() && it != options.end() && !it->is_null() ? *it : fallback;
    }
    return result;
}

QByteArray TaskCheckpoint::serializeOneLine(const json& value)
{
    QByteArray out;
    appendSerialized(out, value);
    return out;
}

void TaskCheckpoint::setWriteOptions(AtomicWriteOptions options)
{
    std::lock_guard lock(m_mutex);
    m_writeOptions = std::move(options);
}

// Cuts the record into one piece per member, in the record's own order. Unchanging members are
// serialised whole; for the four that change, the piece holds only the key and the value is kept
// apart, so adding an entry need not serialise the older ones again. The caller holds m_mutex and
// sets up m_recordedPaths, which is not touched here.
TaskCheckpoint::RunToken TaskCheckpoint::startLocked(const Record& record)
{
    m_pieces.clear();
    m_updatedAt.clear();
    m_pathsText.clear();
    m_resultsText.clear();
    m_pathsCount = 0;
    bool hasUpdatedAt = false;
    for (const auto& [key, value] : record.items()) {
        Piece piece;
        appendKey(piece.text, key);
        if (key == "updated_at") {
            piece.member = Member::UpdatedAt;
            appendSerialized(m_updatedAt, value);
            hasUpdatedAt = true;
        } else if (key == "processed_count") {
            // The stored number is not kept: composeLocked prints m_pathsCount instead.
            piece.member = Member::ProcessedCount;
        } else if (key == "processed_paths" && value.is_array()) {
            piece.member = Member::ProcessedPaths;
            for (const auto& item : value)
                appendItem(m_pathsText, item);
            m_pathsCount = value.size();
        } else if (key == "file_results" && value.is_array()) {
            piece.member = Member::FileResults;
            for (const auto& item : value)
                appendItem(m_resultsText, item);
        } else {
            appendSerialized(piece.text, value);
        }
        m_pieces.push_back(std::move(piece));
    }
    // A record without a time of change gets one, after its other members, with its first entry.
    if (!hasUpdatedAt) {
        Piece piece{Member::UpdatedAt, {}};
        appendKey(piece.text, "updated_at");
        m_pieces.push_back(std::move(piece));
    }
    m_active = true;
    m_sinceLastWrite = 0;
    // The new version marks the record as not yet written. m_lastToken is not reset when a run
    // ends, so a late call with an old token does not match the new run.
    ++m_version;
    m_run = ++m_lastToken;
    return m_run;
}

// Joins the pieces into the complete JSON text and puts the changing values after their keys. The
// paths text "a", "b" comes out as "processed_paths": ["a", "b"]. The caller holds m_mutex, so the
// count and both lists belong to the same moment.
QByteArray TaskCheckpoint::composeLocked() const
{
    QByteArray out;
    out.reserve(m_pathsText.size() + m_resultsText.size() + 4096);
    out += '{';
    bool first = true;
    for (const Piece& piece : m_pieces) {
        // Skipped before the separator is added, so a record without a time of change gets no
        // stray comma.
        if (piece.member == Member::UpdatedAt && m_updatedAt.isEmpty())
            continue;
        if (!first)
            out += ", ";
        first = false;
        out += piece.text;
        switch (piece.member) {
        case Member::Fixed:
            break;
        case Member::UpdatedAt:
            out += m_updatedAt;
            break;
        case Member::ProcessedCount:
            out += QByteArray::number(qulonglong(m_pathsCount));
            break;
        case Member::ProcessedPaths:
            out += '[';
            out += m_pathsText;
            out += ']';
            break;
        case Member::FileResults:
            out += '[';
            out += m_resultsText;
            out += ']';
            break;
        }
    }
    out += '}';
    return out;
}

// Starts a fresh run and puts its file on disk at once. Until an entry has been recorded and
// written, has_checkpoint does not report that file, since its processed count is 0.
TaskCheckpoint::RunToken TaskCheckpoint::initialize(const json& options, qsizetype totalFiles)
{
    RunToken run = 0;
    {
        std::lock_guard lock(m_mutex);
        const QString now = nowText();
        json record = json::object();
        record["version"] = 1;
        record["status"] = "in_progress";
        record["started_at"] = utf8(now);
        record["updated_at"] = utf8(now);
        record["task_options"] = resumeOptions(options);
        record["total_files"] = totalFiles;
        record["processed_count"] = 0;
        record["processed_paths"] = json::array();
        record["file_results"] = json::array();
        m_recordedPaths.clear();
        run = startLocked(record);
    }
    // writeRun takes both locks itself, so it must be called after m_mutex is released.
    writeRun(run, true);
    logger().info(QStringLiteral("[Checkpoint] 初始化完成，共 %1 个文件，断点路径: %2").arg(totalFiles).arg(checkpointPath()));
    return run;
}

// Continues a run from a record such as load returns. A value that is not an object is treated as
// an empty record. Results for the paths it lists are then dropped as duplicates.
TaskCheckpoint::RunToken TaskCheckpoint::adopt(const Record& loaded)
{
    std::lock_guard lock(m_mutex);
    json record = loaded.is_object() ? loaded : json::object();
    // Keep whatever the record holds; mend only what recording needs to be well-formed.
    if (!record.contains("processed_paths") || !record["processed_paths"].is_array())
        record["processed_paths"] = json::array();
    if (!record.contains("file_results") || !record["file_results"].is_array())
        record["file_results"] = json::array();
    m_recordedPaths.clear();
    for (const auto& path : record["processed_paths"])
        if (path.is_string())
            m_recordedPaths.insert(QString::fromStdString(path.get<std::string>()));
    // The list is the authority: a file that says 5 but lists 3 paths continues with 3.
    record["processed_count"] = record["processed_paths"].size();
    const RunToken run = startLocked(record);
    // The file already holds the adopted record: nothing is due until new entries arrive.
    m_writtenVersion = m_version;
    logger().info(QStringLiteral("[Checkpoint] 恢复断点，已处理 %1 个文件").arg(m_recordedPaths.size()));
    return run;
}

// Appends the prepared texts and answers whether a write is now due. With an interval of 5, the
// fifth accepted entry answers true and the count starts over. The caller holds m_mutex.
bool TaskCheckpoint::recordLocked(RunToken run, const QString& file_path, const EntryTexts& texts)
{
    // Entries are refused when no run is active, when the token belongs to another run, or when
    // the path is already recorded. A refused entry does not count towards the next write.
    if (!m_active || run != m_run || m_recordedPaths.contains(file_path))
        return false;
    m_recordedPaths.insert(file_path);
    if (!m_pathsText.isEmpty())
        m_pathsText += ", ";
    m_pathsText += texts.path;
    if (!m_resultsText.isEmpty())
        m_resultsText += ", ";
    m_resultsText += texts.entry;
    ++m_pathsCount;
    m_updatedAt = texts.updatedAt;
    ++m_version;
    if (++m_sinceLastWrite < SAVE_INTERVAL)
        return false;
    m_sinceLastWrite = 0;
    return true;
}

// Until a write falls due the entry exists only in memory; flush or suspend can bring it to disk
// earlier.
void TaskCheckpoint::record(RunToken run, const QString& file_path, const json& entry)
{
    // Serialised outside the lock: the workers share it.
    EntryTexts texts;
    appendSerialized(texts.path, json(utf8(file_path)));
    appendSerialized(texts.entry, entry);
    appendSerialized(texts.updatedAt, json(utf8(nowText())));
    bool due = false;
    {
        std::lock_guard lock(m_mutex);
        due = recordLocked(run, file_path, texts);
    }
    if (due)
        requestWrite(run);
}

// Leaves a note for the writer thread and returns without waiting for the disk. There is one flag
// and one token, so triggers that arrive before the writer looks merge into a single write for the
// latest run.
void TaskCheckpoint::requestWrite(RunToken run)
{
    std::unique_lock lock(m_writerMutex);
    m_dueRun = run;
    m_writeDue = true;
    // The thread is started by the first trigger. Holding m_writerMutex here prevents two workers
    // from both starting one.
    if (!m_writer.joinable()) {
        try {
            m_writer = std::thread([this] { writerLoop(); });
        } catch (...) {
            // No thread to be had: the trigger stays due and the next one tries again.
            return;
        }
    }
    m_writerWake.notify_one();
}

void TaskCheckpoint::writerLoop()
{
    std::unique_lock lock(m_writerMutex);
    while (true) {
        // The flag is tested before sleeping, so a trigger set before the thread got here is not
        // missed. A pending write goes before a stop: the loop returns only when nothing is due.
        m_writerWake.wait(lock, [this] { return m_writeDue || m_writerStopping; });
        if (!m_writeDue)
            return; // stopping, nothing left to write
        const RunToken run = m_dueRun;
        m_writeDue = false;
        // Set under the same lock that clears m_writeDue, so waitForWrites cannot see a moment
        // with neither flag set while a write is starting.
        m_writing = true;
        // Released for the duration of the write, so workers can leave new triggers meanwhile.
        lock.unlock();
        // Composed when it starts, the write holds every entry recorded up to then, those of the triggers
        // that arrived while the previous write was under way included.
        writeRun(run, false);
        // The spacing counts from the end of the write, so no two writes reach the disk closer together
        // than WRITE_SPACING however long composing one takes.
        const auto finished = std::chrono::steady_clock::now();
        lock.lock();
        m_writing = false;
        m_writerIdle.notify_all();
        // Triggers of the next WRITE_SPACING wait and merge; a stop ends the wait.
        m_writerWake.wait_until(lock, finished + WRITE_SPACING, [this] { return m_writerStopping; });
    }
}

// Returns when no write is due or under way. A due write that has no thread to carry it out is not
// waited for, as that wait would not end. A trigger left during the spacing pause holds the caller
// until the pause and the write are over.
void TaskCheckpoint::waitForWrites()
{
    std::unique_lock lock(m_writerMutex);
    m_writerIdle.wait(lock, [this] { return (!m_writeDue || !m_writer.joinable()) && !m_writing; });
}

TaskCheckpoint::~TaskCheckpoint()
{
    {
        std::lock_guard lock(m_writerMutex);
        // Set under the lock so that the writer cannot check the flag, miss the change and then
        // sleep through the notification.
        m_writerStopping = true;
    }
    m_writerWake.notify_all();
    if (m_writer.joinable())
        m_writer.join();
}

void TaskCheckpoint::add_classified(RunToken run, const QString& file_path, const QString& filename,
                                    const QString& category, const QString& subcategory, double confidence)
{
    // Failures are logged and kept from the calling worker, whose own result does not depend on
    // the checkpoint.
    try {
        json entry = json::object();
        entry["path"] = utf8(file_path);
        entry["filename"] = utf8(filename);
        // build_partial_result tests for exactly this text; another value would bring the file
        // back as unclassified.
        entry["type"] = "classified";
        entry["cat"] = utf8(category);
        entry["sub"] = utf8(subcategory);
        // Rounds to four decimals: 0.876543 becomes 8765.43, then 8765, then 0.8765.
        entry["conf"] = std::round(confidence * 10000.0) / 10000.0;
        record(run, file_path, entry);
    } catch (...) {
        logger().warning(QStringLiteral("[Checkpoint] 记录失败: ") + Error::fromCurrentException().describe());
    }
}

void TaskCheckpoint::add_failed(RunToken run, const QString& file_path, const QString& filename, const QString& error)
{
    try {
        json entry = json::object();
        entry["path"] = utf8(file_path);
        entry["filename"] = utf8(filename);
        entry["type"] = "failed";
        // Only the checkpoint's copy of the message is shortened. Cutting by code points keeps a
        // surrogate pair from being split.
        entry["error"] = utf8(leftCodePoints(error, kMaxErrorChars));
        record(run, file_path, entry);
    } catch (...) {
        logger().warning(QStringLiteral("[Checkpoint] 记录失败: ") + Error::fromCurrentException().describe());
    }
}

// Writes the run's current text to disk. m_fileMutex is held throughout, so writes go one after
// another, while m_mutex is held only to compose the text and workers can record during the disk
// access. With always set, the file is written even when nothing has changed since the last write.
void TaskCheckpoint::writeRun(RunToken run, bool always)
{
    try {
        std::lock_guard fileLock(m_fileMutex);
        QByteArray text;
        AtomicWriteOptions options;
        std::uint64_t version = 0;
        {
            std::lock_guard lock(m_mutex);
            // A writer that waited for the file lock finds a newer run, or finds its entries already written
            // by the worker before it.
            if (!m_active || run != m_run || (!always && m_writtenVersion == m_version))
                return;
            text = composeLocked();
            options = m_writeOptions;
            // Taken together with the text. If version 7 is being written while an entry raises
            // the record to 8, m_writtenVersion becomes 7 and the new entry still counts as
            // unwritten.
            version = m_version;
        }
        const Status written = writeFileAtomically(checkpointPath(), text, options);
        // After a failure m_writtenVersion stays as it was, so the next write is not skipped as
        // unnecessary.
        if (!written) {
            logger().warning(QStringLiteral("[Checkpoint] 写盘失败: ") + written.error().describe());
            return;
        }
        std::lock_guard lock(m_mutex);
        // A new run may have started during the disk access; its version must not be marked as
        // written by this one.
        if (run == m_run)
            m_writtenVersion = version;
    } catch (...) {
        logger().warning(QStringLiteral("[Checkpoint] 写盘失败: ") + Error::fromCurrentException().describe());
    }
}

// Writes the current run in the calling thread. Without an active run, writeRun returns without
// touching the file.
void TaskCheckpoint::flush()
{
    RunToken run = 0;
    {
        std::lock_guard lock(m_mutex);
        run = m_run;
    }
    writeRun(run, true);
}

// Forgets the run in memory and leaves the file alone. With m_run at 0, late entries under the old
// token are refused. The version and the last token keep counting.
void TaskCheckpoint::dropLocked()
{
    m_active = false;
    m_pieces.clear();
    m_updatedAt.clear();
    m_pathsText.clear();
    m_resultsText.clear();
    m_pathsCount = 0;
    m_recordedPaths.clear();
    m_sinceLastWrite = 0;
    m_run = 0;
}

void TaskCheckpoint::suspend(RunToken run)
{
    // Saves entries that have not reached the disk and is skipped when the file is up to date. It
    // comes before the locks below because writeRun takes them itself.
    writeRun(run, false);
    qsizetype kept = 0;
    {
        // The file lock first: a write of the writer thread that is under way ends before the record goes.
        std::lock_guard fileLock(m_fileMutex);
        std::lock_guard lock(m_mutex);
        if (run == 0 || run != m_run)
            return;
        // Read before dropLocked sets the count to 0.
        kept = qsizetype(m_pathsCount);
        dropLocked();
    }
    logger().info(QStringLiteral("[Checkpoint] 任务中断，断点已保留：已记录 %1 个文件").arg(kept));
}

// Ends the run and deletes its file. A token that is not the current run's changes nothing, so a
// job that finishes late cannot delete the file of a newer one.
void TaskCheckpoint::complete(RunToken run)
{
    {
        // The file lock first: a write of this run that is under way ends before the file is deleted, and
        // none starts after.
        std::lock_guard fileLock(m_fileMutex);
        std::lock_guard lock(m_mutex);
        if (run != m_run)
            return;
        dropLocked();
        // Deleting under the lock keeps a following initialize() from writing before this delete.
        const QString path = checkpointPath();
        if (QFileInfo::exists(path) && !QFile::remove(path)) {
            logger().warning(QStringLiteral("[Checkpoint] 清除断点文件失败: ") + path);
            return;
        }
    }
    logger().info(QStringLiteral("[Checkpoint] 任务完成，断点文件已清除"));
}

// Gives a snapshot that includes entries not yet on disk. The text is composed under the lock and
// parsed after it, so a long record does not hold up the workers while it is parsed.
std::optional<TaskCheckpoint::Record> TaskCheckpoint::currentRecord() const
{
    QByteArray text;
    {
        std::lock_guard lock(m_mutex);
        if (!m_active)
            return std::nullopt;
        text = composeLocked();
    }
    const json record = json::parse(text.toStdString(), nullptr, false);
    if (record.is_discarded())
        return std::nullopt;
    return record;
}

// Reads the file without starting a run; the caller passes the record to adopt to continue it. An
// unreadable file, malformed JSON or a value that is not an object gives nullopt and a warning.
std::optional<TaskCheckpoint::Record> TaskCheckpoint::load()
{
    try {
        const Result<QByteArray> data = readWholeFile(checkpointPath());
        if (!data) {
            logger().warning(QStringLiteral("[Checkpoint] 加载失败: ") + data.error().describe());
            return std::nullopt;
        }
        json record = json::parse(data.value().toStdString());
        if (!record.is_object()) {
            logger().warning(QStringLiteral("[Checkpoint] 加载失败: not a JSON object"));
            return std::nullopt;
        }
        return record;
    } catch (const std::exception& e) {
        logger().warning(QStringLiteral("[Checkpoint] 加载失败: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        logger().warning(QStringLiteral("[Checkpoint] 加载失败: ") + Error::fromCurrentException().describe());
    }
    return std::nullopt;
}

// Answers whether the file holds a job worth resuming: it is in progress, has at least one
// processed file and has a known total. Unlike load, it logs nothing and treats a missing or
// broken file as a plain no.
bool TaskCheckpoint::has_checkpoint()
{
    try {
        const QString path = checkpointPath();
        if (!QFileInfo::exists(path))
            return false;
        const Result<QByteArray> data = readWholeFile(path);
        if (!data)
            return false;
        // Parsing with exceptions off gives a discarded value for malformed text, which the object
        // test then rejects.
        const json record = json::parse(data.value().toStdString(), nullptr, false);
        if (!record.is_object())
            return false;
        const auto status = record.find("status");
        const auto processed = record.find("processed_count");
        const auto total = record.find("total_files");
        return status != record.end() && status->is_string() && status->get<std::string>() == "in_progress"
            && processed != record.end() && processed->is_number() && processed->get<double>() > 0
            && total != record.end() && total->is_number() && total->get<double>() > 0;
    } catch (...) {
        return false;
    }
}

// Works on the file alone; the record in memory and its token stay as they are.
void TaskCheckpoint::clear()
{
    try {
        const QString path = checkpointPath();
        if (QFileInfo::exists(path))
            QFile::remove(path);
        logger().info(QStringLiteral("[Checkpoint] 用户放弃恢复，断点已删除"));
    } catch (...) {
    }
}

// Rebuilds the organised result from the saved entries, in their saved order, in the form that
// ResultAccumulator::carry_over takes. Names are used as stored, because the folding happens
// there. A record without a usable result list gives an empty result, and entries that are not
// objects are skipped.
OrganizedFiles TaskCheckpoint::build_partial_result(const Record& record)
{
    OrganizedFiles result;
    if (!record.is_object())
        return result;
    const auto entries = record.find("file_results");
    if (entries == record.end() || !entries->is_array())
        return result;
    for (const auto& entry : *entries) {
        if (!entry.is_object())
            continue;
        const QString path = textOf(entry, "path", {});
        const QString filename = textOf(entry, "filename", {});
        // Everything not marked "classified", an entry without a type included, lands in the
        // unclassified list.
        if (textOf(entry, "type", {}) == QLatin1String("classified")) {
            const QString category = textOf(entry, "cat", QStringLiteral("未分类"));
            QString sub = textOf(entry, "sub", {});
            // Covers both a missing and an empty subcategory, since textOf returns an empty string
            // as it is.
            if (sub.isEmpty())
                sub = QStringLiteral("general");
            const auto conf = entry.find("conf");
            // A missing or non-numeric confidence becomes 0.5; a stored 0 is kept as 0.
            const double confidence = conf != entry.end() && conf->is_number() ? conf->get<double>() : 0.5;
            result.categories[category].subcategories[sub].files.push_back({path, filename, confidence});
        } else {
            result.unclassified.push_back({path, filename, {}, textOf(entry, "error", QStringLiteral("未知错误"))});
        }
    }
    return result;
}

} // namespace zev
