/*
 * Turns a file into text by choosing a handler from its extension, and hands back a result that
 * carries the text, the name of the method that gave it, and an error on failure. A request first
 * proves the file can be opened and read, then looks in the cache, then runs the handler, cuts the
 * text and stores the result. Handlers try their best source first and fall back step by step to
 * poorer ones, down to a line naming the file. The timed entry runs the same path on another
 * thread, which shares ownership of the state holding configuration, services and cache.
 */
#include "extract/content_extractor.h"

#include "extract/content_extractor_state.h"

#include "common/abandonable_call.h"
#include "common/atomic_file.h"
#include "common/current_stop.h"
#include "common/regular_file.h"
#include "common/text_cut.h"
#include "common/turn_waits.h"
#include "extract/bounded_cache.h"
#include "extract/failure_text.h"
#include "extract/text/html_text.h"
#include "extract/image/image_library.h"
#include "extract/pdf/pdf_document.h"
#include "extract/readers/document_readers.h"
#include "extract/text/text_decoding.h"
#include "extract/text/text_file_content.h"
#include "foundation/activity_tracker.h"
#include "foundation/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zev {

using namespace content_extraction;

namespace {

// Built once on first use, which C++ keeps thread-safe for function statics, so concurrent workers
// can share the reference. The entries are lower case with the dot, so callers must lower-case an
// extension before looking it up.
const QSet<QString>& textExtensions()
{
    static const QSet<QString> exts { ".txt", ".md", ".rtf", ".log", ".ini", ".csv", ".json", ".xml", ".yaml", ".yml" };
    return exts;
}

// Used both to choose the handler and to give videos their longer base time in
// _get_dynamic_timeout.
const QSet<QString>& videoExtensions()
{
    static const QSet<QString> exts { ".mp4", ".avi", ".mov", ".mkv", ".flv", ".wmv", ".webm", ".m4v", ".mpg", ".mpeg" };
    return exts;
}

const QSet<QString>& ebookExtensions()
{
    static const QSet<QString> exts { ".epub", ".mobi", ".azw3" };
    return exts;
}

const QSet<QString>& modernOfficeExtensions()
{
    static const QSet<QString> exts { ".docx", ".xlsx", ".pptx" };
    return exts;
}

const QSet<QString>& legacyOfficeExtensions()
{
    static const QSet<QString> exts { ".doc", ".xls", ".ppt" };
    return exts;
}

// The default number format drops needless zeros: 30.0 gives "30" and 2.5 gives "2.5".
QString formatSeconds(double seconds)
{
    return QString::number(seconds);
}

const QString kImageMetadataLabel = QStringLiteral("vips_metadata");
// The HTML reader's label as results have always carried it, from when the reader was gumbo.
const QString kHtmlLabel = QStringLiteral("gumbo_html");

} // namespace

namespace content_extraction {

// The last dot and what follows it, in the case the name has; empty when there is no dot after the
// leading ones. "archive.tar.gz" gives ".gz", "report.PDF" gives ".PDF" and ".profile" gives an
// empty string.
QString extensionOf(const QString& path)
{
    const QString base = QFileInfo(path).fileName();
    qsizetype start = 0;
    while (start < base.size() && base.at(start) == QLatin1Char('.'))
        ++start;
    // With "..a.txt" start is 2 and the last dot is at 3, so the result is ".txt". With "..."
    // start is 3 and the last dot is at 2, so there is no extension.
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    return dot > start ? base.mid(dot) : QString();
}

// Cuts off exactly what extensionOf returns, so stem plus extension is the file name again; the
// handlers rely on this for their labels.
QString stemOf(const QString& path)
{
    const QString base = QFileInfo(path).fileName();
    return base.left(base.size() - extensionOf(path).size());
}

// A failure may still carry text, such as the file's name, so that the caller has something to
// show; the error is what marks it as failed.
ExtractionResult failed(const QString& error, const QString& text, const QString& method)
{
    ExtractionResult result;
    result.text = text;
    result.method = method;
    result.error = error;
    return result;
}

ExtractionResult succeeded(const QString& text, const QString& method)
{
    ExtractionResult result;
    result.text = text;
    result.method = method;
    return result;
}

// The bar that text must pass for a handler to stop looking for a better source. Outer white space
// does not count, and exactly 50 characters are too few: 51 pass.
bool longerThan50(const QString& text)
{
    return codePointCount(text.trimmed()) > 50;
}

// Leaves doubaoInfo unset; extractImage adds it for image files, while rendered PDF pages go
// without. The PDF steps also call this with an empty path, just to ask whether a recognition step
// is available.
ImageRecognitionRequest pipelineRequest(const ExtractorConfig& cfg, const QString& imagePath, int limit)
{
    ImageRecognitionRequest request;
    request.imagePath = imagePath;
    request.maxChars = limit;
    request.apiKey = cfg.imagePipelineKey();
    request.isLocal = cfg.is_local;
    request.imageRecognitionMethod = cfg.image_recognition_method;
    request.onlineModel = cfg.online_model;
    request.apiBase = cfg.api_base;
    request.modelName = cfg.model_name;
    request.moonshotInfo = cfg.moonshot_info;
    return request;
}

} // namespace content_extraction

// Expects a lower-case extension with its dot. An unknown one gives an entry with a null handler,
// which extract and supports both test for, so a type added here must also be added to
// supported_extensions.
ContentExtractor::State::HandlerEntry ContentExtractor::State::handlerFor(const QString& ext)
{
    // An .svg is read as text and so never reaches image recognition.
    if (textExtensions().contains(ext) || ext == QLatin1String(".svg"))
        return { &State::extractText, "_extract_text" };
    if (imageExtensions().contains(ext))
        return { &State::extractImage, "_extract_image" };
    if (videoExtensions().contains(ext))
        return { &State::extractVideo, "_extract_video" };
    if (ebookExtensions().contains(ext))
        return { &State::extractEbook, "_extract_ebook" };
    if (modernOfficeExtensions().contains(ext))
        return { &State::extractOfficeModern, "_extract_office_modern" };
    if (legacyOfficeExtensions().contains(ext))
        return { &State::extractOfficeLegacy, "_extract_office_legacy" };
    if (ext == QLatin1String(".pdf"))
        return { &State::extractPdf, "_extract_pdf" };
    if (ext == QLatin1String(".html"))
        return { &State::extractHtml, "_extract_html" };
    return {};
}

// Handler results are stored whether they succeeded or failed, so an unchanged file that failed is
// not tried again while its entry lasts. Failures found before the handler runs, such as a missing
// file or an unknown extension, are returned without being stored.
ExtractionResult ContentExtractor::State::extract(const QString& filePath, int maxChars)
{
    if (filePath.isEmpty())
        return failed(QStringLiteral("Empty file path"));
    // Declared outside the try so that the catch block can name the file; it holds the path as
    // given until the absolute one is worked out.
    QString absolutePath = filePath;
    try {
        absolutePath = QDir::cleanPath(QFileInfo(filePath).absoluteFilePath());

        // Without waiting: opening a FIFO for reading would block until a writer comes, perhaps never.
        const int fd = ::open(QFile::encodeName(absolutePath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            // Saved at once, because the existence check below makes system calls of its own that
            // can change errno.
            const int err = errno;
            // Asked before the permission test, so a path that cannot be seen to exist is reported
            // as not found whatever the open error was.
            if (!QFileInfo::exists(absolutePath))
                return failed(QStringLiteral("File not found: ") + absolutePath);
            if (err == EACCES || err == EPERM)
                return failed(QStringLiteral("Permission denied: ") + absolutePath);
            return failed(QStringLiteral("Cannot read file: ") + QString::fromLocal8Bit(std::strerror(err)));
        }
        struct stat status {};
        // Looks at the open descriptor, not the path, so the answer is about the very file that
        // was opened. A directory also opens for reading, and is turned away here along with FIFOs
        // and devices.
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            ::close(fd);
            return failed(QStringLiteral("Not a regular file: ") + absolutePath);
        }
        char probe = 0;
        // Some files open but fail on the first read, so one byte is tried. A count of 0 means an
        // empty file and is no error here; the handler decides what to make of it.
        const ssize_t got = ::read(fd, &probe, 1);
        // Kept before the close, which may overwrite errno.
        const int readErr = errno;
        ::close(fd);
        if (got < 0) {
            if (readErr == EACCES || readErr == EPERM)
                return failed(QStringLiteral("Permission denied: ") + absolutePath);
            return failed(QStringLiteral("Cannot read file: ") + QString::fromLocal8Bit(std::strerror(readErr)));
        }

        // The status of the open file keys the cache: a file edited from here on misses next time.
        if (auto hit = cache.get(absolutePath, status)) {
            logger().debug(QStringLiteral("[ContentExtractor] Cache hit: ") + QFileInfo(absolutePath).fileName());
            return *hit;
        }

        const QString ext = extensionOf(absolutePath).toLower();
        const HandlerEntry entry = handlerFor(ext);
        if (!entry.handler)
            return failed(QStringLiteral("No handler for extension ") + ext, QStringLiteral("Unsupported file type: ") + ext,
                QStringLiteral("none"));

        // Speed mode can only lower the caller's limit: 5000 becomes 1500, while 800 stays 800.
        int limit = maxChars;
        if (config().speed_mode)
            limit = std::min(limit, 1500);

        // The activity board shows which file a stuck extraction is reading, and for how long.
        ExtractionResult result = track_call(QStringLiteral("extract"), absolutePath,
            ext + QLatin1Char(':') + QString::fromLatin1(entry.name),
            [&] { return (this->*entry.handler)(absolutePath, limit); });

        // Handlers mostly cut to the limit themselves, so text of exactly that length may have had
        // more behind it and counts as truncated: with a limit of 1500, a result of 1500
        // characters is marked and one of 1499 is not. The video handler does not cut, so its text
        // is shortened here.
        if (result.ok() && codePointCount(result.text) >= limit) {
            result.text = leftCodePoints(result.text, limit);
            result.truncated = true;
        }
        // What a stopped extraction gave says nothing about the file: the next request reads it again.
        if (!currentStopToken().stop_requested())
            cache.put(absolutePath, status, result);
        return result;
    } catch (...) {
        // Held so that it can be thrown again to look for a backtrace and still be described
        // afterwards. Only an Error has a backtrace; for other exceptions the trace stays empty.
        const auto failure = std::current_exception();
        QStringList trace;
        try {
            std::rethrow_exception(failure);
        } catch (const Error& error) {
            trace = error.backtrace();
        } catch (...) {
        }
        logger().error(QStringLiteral("[ContentExtractor] Unexpected error for ") + absolutePath + QStringLiteral(": ")
            + failureText(failure) + (trace.isEmpty() ? QString() : QStringLiteral("\n") + trace.join(QLatin1Char('\n'))));
        return failed(QStringLiteral("Unexpected extraction error: ") + failureText(failure));
    }
}

// Takes the limit into the reader and cuts once more afterwards, so the result keeps to it
// whatever the reader returns. A file with nothing but white space is a failure, the same as an
// empty one.
ExtractionResult ContentExtractor::State::extractText(const QString& path, int limit)
{
    QFile file;
    if (const Status opened = openRegularFile(file, path); !opened)
        return failed(QStringLiteral("Text read failed: ") + opened.error().text());
    // In the file's own encoding (a byte-order mark, UTF-8, or what the charset detector finds); an RTF
    // document as the text it shows.
    auto decoded = readTextFileContent(file, extensionOf(path), limit);
    if (!decoded)
        return failed(QStringLiteral("Text read failed: ") + decoded.error().text());
    const QString text = leftCodePoints(decoded.value(), limit);
    if (text.trimmed().isEmpty())
        return failed(QStringLiteral("File is empty"), QString(), QStringLiteral("direct_read"));
    return succeeded(text, QStringLiteral("direct_read"));
}

ExtractionResult ContentExtractor::State::extractImage(const QString& path, int limit)
{
    // One copy serves the whole run, so a setConfig from another thread cannot mix old and new
    // settings within it.
    const ExtractorConfig cfg = config();
    const QString baseName = QFileInfo(path).fileName();
    // An exception and a blank answer end the same way: the code goes on to describe the image
    // from its header.
    try {
        ImageRecognitionRequest request = pipelineRequest(cfg, path, limit);
        request.doubaoInfo = cfg.doubao_info;
        const ReaderResult recognised = services.imagePipeline->recognize_image_with_priority(request);
        if (!recognised.blank())
            return succeeded(leftCodePoints(recognised.text, limit), QStringLiteral("ocr:") + recognised.method);
    } catch (...) {
        logger().warning(QStringLiteral("[ContentExtractor] OCR optimizer failed: ") + failureText(std::current_exception()));
    }

    Result<ImageHeader> header = [&] {
        // The same mutex guards the JPEG encoding of PDF pages. It is held just for the header
        // read, not during recognition, so a slow service does not hold up other threads here.
        std::lock_guard lock(imageMutex);
        return readImageHeader(path);
    }();
    if (!header)
        return failed(QStringLiteral("Image processing failed: ") + header.error().text(),
            QStringLiteral("Image file: ") + baseName, QStringLiteral("filename_only"));
    const ImageHeader& info = header.value();
    // Counts as a success although nothing was recognised, so callers that need to tell the two
    // apart must look at the method label.
    return succeeded(QStringLiteral("Image info:\n- Filename: ") + baseName + QStringLiteral("\n- Size: ")
            + QString::number(info.width) + QLatin1Char('x') + QString::number(info.height) + QStringLiteral(" px\n- Format: ")
            + info.format + QStringLiteral("\n- Color mode: ") + info.mode,
        kImageMetadataLabel);
}

// The limit is unused because extract cuts the returned text.
ExtractionResult ContentExtractor::State::extractVideo(const QString& path, int /*limit*/)
{
    const QString name = stemOf(path) + extensionOf(path);
    if (!services.videoAnalysis)
        return failed(QStringLiteral("video_processor module not available"), QStringLiteral("Video file: ") + name,
            QStringLiteral("filename_only"));
    try {
        if (!services.videoAnalysis->is_installed())
            return failed(QStringLiteral("ffmpeg not installed"),
                QStringLiteral("Video file: ") + name + QStringLiteral("\n(ffmpeg not installed)"), QStringLiteral("no_ffmpeg"));
        const int frames = config().speed_mode ? 3 : 5;
        const VideoAnalysisResult analysis = services.videoAnalysis->analyze_video(path, frames);
        // A failure the service reports and one it throws both end in videoFallback, so the caller
        // gets the same kind of result.
        if (!analysis.failure.isEmpty())
            return videoFallback(path, name, analysis.failure);
        QString text = analysis.summary;
        if (!analysis.frame_analyses.empty()) {
            text += QStringLiteral("\n\nKeyframe analysis:");
            int number = 1;
            for (const VideoFrameAnalysis& frame : analysis.frame_analyses)
                text += QStringLiteral("\nFrame ") + QString::number(number++) + QStringLiteral(": ") + frame.content;
        }
        return succeeded(text, QStringLiteral("ffmpeg+multimodal"));
    } catch (...) {
        return videoFallback(path, name, failureText(std::current_exception()));
    }
}

// Still a failure, but with text that gives the name, size and reason. If the file has gone in the
// meantime, only the name is left to report.
ExtractionResult ContentExtractor::State::videoFallback(const QString& path, const QString& name, const QString& failure)
{
    const QFileInfo info(path);
    if (!info.exists())
        return failed(failure, QStringLiteral("Video file: ") + name, QStringLiteral("filename_only"));
    // A file of 1572864 bytes gives 1.5.
    const double mib = double(info.size()) / 1048576.0;
    return failed(failure,
        QStringLiteral("Video file: ") + name + QStringLiteral("\nSize: ") + QString::number(mib, 'f', 1)
            + QStringLiteral(" MB\n(Content analysis failed: ") + failure + QLatin1Char(')'),
        QStringLiteral("video_metadata"));
}

// Both .mobi and .azw3 go to the one mobi reader. There is no upload step for ebooks: a blank read
// or an exception leaves only the label.
ExtractionResult ContentExtractor::State::extractEbook(const QString& path, int limit)
{
    const QString label = QStringLiteral("Ebook: ") + stemOf(path) + extensionOf(path);
    try {
        const QString ext = extensionOf(path).toLower();
        const ReaderResult read = ext == QLatin1String(".epub") ? extract_epub_content(path, limit) : extract_mobi_content(path, limit);
        if (!read.blank())
            return succeeded(leftCodePoints(read.text, limit), read.method);
        return failed(QStringLiteral("Ebook content extraction returned empty"), label, QStringLiteral("filename_only"));
    } catch (...) {
        return failed(QStringLiteral("Ebook extraction failed: ") + failureText(std::current_exception()), label,
            QStringLiteral("filename_only"));
    }
}

ExtractionResult ContentExtractor::State::extractOfficeModern(const QString& path, int limit)
{
    const ExtractorConfig cfg = config();
    // Lives outside the try because the fallback needs it: text too short to accept, or the reason
    // the file was unreadable. If the reader throws, it is still empty and the fallback goes by
    // the file alone.
    ReaderResult read;
    try {
        const QString ext = extensionOf(path).toLower();
        const ReaderServices readerServices = ReaderServices::withFileExtract(services.fileExtract);
        if (ext == QLatin1String(".docx"))
            read = extract_docx_content(path, limit);
        else if (ext == QLatin1String(".xlsx"))
            read = extract_xlsx_content(path, limit, readerServices);
        else
            read = extract_pptx_content(path, limit, cfg.api_key, cfg.is_local, cfg.moonshot_key, readerServices);
        if (longerThan50(read.text))
            return succeeded(leftCodePoints(read.text, limit), read.method);
    } catch (...) {
        logger().debug(QStringLiteral("[ContentExtractor] Modern Office local extract failed: ") + failureText(std::current_exception()));
    }
    return officeMoonshotFallback(path, limit, cfg, read);
}

// Follows the same path as the modern formats, but these readers also receive the file-extract key
// and the local flag, and so can take them into account before the common fallback is tried.
ExtractionResult ContentExtractor::State::extractOfficeLegacy(const QString& path, int limit)
{
    const ExtractorConfig cfg = config();
    ReaderResult read;
    try {
        const QString ext = extensionOf(path).toLower();
        const QString key = cfg.fileExtractKey();
        const ReaderServices readerServices = ReaderServices::withFileExtract(services.fileExtract);
        if (ext == QLatin1String(".doc"))
            read = extract_doc_content(path, limit, cfg.is_local, key, readerServices);
        else if (ext == QLatin1String(".xls"))
            read = extract_xls_content(path, limit, cfg.is_local, key, readerServices);
        else
            read = extract_ppt_content(path, limit, cfg.api_key, cfg.is_local, key, readerServices);
        if (longerThan50(read.text))
            return succeeded(leftCodePoints(read.text, limit), read.method);
    } catch (...) {
        logger().debug(QStringLiteral("[ContentExtractor] Legacy Office extract failed: ") + failureText(std::current_exception()));
    }
    return officeMoonshotFallback(path, limit, cfg, read);
}

// Lets exceptions through, so callers must catch them. It serves both whole files and single
// rendered PDF pages.
QString ContentExtractor::State::askFileExtract(const QString& path, const QString& key, int limit)
{
    return services.fileExtract->recognize_image_with_moonshot(path, key, limit);
}

// An empty optional means "go on to the next step" and is no error: it covers local mode, a
// missing key, an exception and an answer of 50 characters or fewer. In local mode the file is
// never uploaded from here.
std::optional<ExtractionResult> ContentExtractor::State::fileExtractFallback(
    const QString& path, int limit, const ExtractorConfig& cfg, const QString& what)
{
    const QString key = cfg.fileExtractKey();
    if (cfg.is_local || key.isEmpty())
        return std::nullopt;
    try {
        const QString text = askFileExtract(path, key, limit);
        if (longerThan50(text))
            return succeeded(leftCodePoints(text, limit), QStringLiteral("Moonshot API"));
    } catch (...) {
        logger().debug(QStringLiteral("[ContentExtractor] ") + what + QStringLiteral(" failed: ") + failureText(std::current_exception()));
    }
    return std::nullopt;
}

// The order matters: an unreadable file ends at once, then the upload is tried, then the short
// text is accepted, and the bare file name comes last. Asking for the short text earlier would
// keep a longer uploaded answer from being used.
ExtractionResult ContentExtractor::State::officeMoonshotFallback(
    const QString& path, int limit, const ExtractorConfig& cfg, const ReaderResult& shortRead)
{
    // A password-protected file: an upload could not read it either, and the caller classifies it by its name;
    // one whose reading ran out of time is a time-out.
    if (shortRead.unreadable)
        return failed(shortRead.unreadable->describe(), QStringLiteral("Office file: ") + stemOf(path) + extensionOf(path),
            shortRead.unreadable->kind() == QLatin1String("Timeout") ? QStringLiteral("timeout") : QStringLiteral("filename_only"));
    if (std::optional<ExtractionResult> uploaded = fileExtractFallback(path, limit, cfg, QStringLiteral("Moonshot Office fallback")))
        return *uploaded;
    // Short text the reader did read says more about the file than its name.
    if (!shortRead.blank())
        return succeeded(leftCodePoints(shortRead.text, limit), shortRead.method);
    return failed(QStringLiteral("Could not extract Office file content"),
        QStringLiteral("Office file: ") + stemOf(path) + extensionOf(path), QStringLiteral("filename_only"));
}

// Only visible text counts, so a page holding nothing but scripts or white space fails with the
// HTML label, while a file that cannot be read fails without a label.
ExtractionResult ContentExtractor::State::extractHtml(const QString& path, int limit)
{
    auto visible = readVisibleHtmlFile(path);
    if (!visible)
        return failed(QStringLiteral("HTML extraction failed: ") + visible.error().text());
    const QString text = leftCodePoints(visible.value(), limit);
    if (text.trimmed().isEmpty())
        return failed(QStringLiteral("HTML has no visible text"), QString(), kHtmlLabel);
    return succeeded(text, kHtmlLabel);
}

// Without a configuration, a default-constructed one is used. The state is shared so that a
// background extraction can hold it too.
ContentExtractor::ContentExtractor(std::optional<ExtractorConfig> config, ExtractionServices services)
    : m_state(std::make_shared<State>(config.value_or(ExtractorConfig {}), std::move(services)))
{
}

// Gives up one share of the state; an extraction still running in the background keeps its own
// until it ends.
ContentExtractor::~ContentExtractor() = default;

// Runs on the calling thread and sets no time limit of its own.
ExtractionResult ContentExtractor::extract(const QString& file_path, int max_chars)
{
    return m_state->extract(file_path, max_chars);
}

ExtractionResult ContentExtractor::extract_with_timeout(
    const QString& file_path, int max_chars, std::optional<double> timeoutSeconds)
{
    // A limit given by the caller is used as it stands; only a computed one is held within the
    // bounds of scaleLimitBySize.
    const double seconds = timeoutSeconds ? *timeoutSeconds : double(_get_dynamic_timeout(file_path));
    const QString baseName = QFileInfo(file_path).fileName();
    try {
        // The call owns what it touches, so a late extraction outlives this call (and this extractor) safely.
        // Its waits for the one office thread, behind other files' reads, are not its own time.
        auto turns = std::make_shared<TurnWaits>();
        // Everything is captured by value, with the state as a shared pointer. Capturing this or a
        // reference would leave a late extraction with dangling data once the caller has returned.
        auto call = AbandonableCall<ExtractionResult>::start([state = m_state, file_path, max_chars, turns] {
            const CurrentTurnWaitsScope scope(turns);
            return state->extract(file_path, max_chars);
        });
        if (!waitForOwnTime(*call, std::chrono::duration<double>(seconds), *turns)) {
            // Has to come before the return, since extract checks the stop request before it
            // stores a result; that check keeps a late one out of the cache.
            call->abandon();
            logger().warning(QStringLiteral("[ContentExtractor] Timeout (") + formatSeconds(seconds) + QStringLiteral("s) extracting ")
                + baseName);
            return failed(QStringLiteral("Extraction timed out after ") + formatSeconds(seconds) + QStringLiteral("s"),
                QStringLiteral("File: ") + baseName, QStringLiteral("timeout"));
        }
        // An empty optional means the call ended without a result, and falls through to the
        // failure below.
        if (std::optional<ExtractionResult> result = call->take())
            return std::move(*result);
    } catch (...) {
        // extract never throws; a call that could not run ends up below.
    }
    return failed(QStringLiteral("Extraction thread finished without result"));
}

// Needed after setConfig when files already read should be read again under the new settings,
// since changing the configuration leaves their results in place.
void ContentExtractor::clear_cache()
{
    m_state->cache.clear();
}

std::size_t ContentExtractor::cache_size() const
{
    return m_state->cache.size();
}

ExtractorConfig ContentExtractor::config() const
{
    return m_state->config();
}

// A handler that has already copied the configuration finishes with the old one.
void ContentExtractor::setConfig(const ExtractorConfig& config)
{
    m_state->setConfig(config);
}

// Judges by the name alone, in either case, and does not touch the disk: a path that does not
// exist can be supported.
bool ContentExtractor::supports(const QString& file_path) const
{
    return State::handlerFor(extensionOf(file_path).toLower()).handler != nullptr;
}

// Must list the same extensions as handlerFor accepts, .svg, .pdf and .html included, since these
// three are in none of the sets. It starts from a copy, so the shared text set stays unchanged.
QSet<QString> ContentExtractor::supported_extensions()
{
    QSet<QString> all = textExtensions();
    all.insert(QStringLiteral(".svg"));
    all.unite(imageExtensions());
    all.unite(videoExtensions());
    all.unite(ebookExtensions());
    all.unite(modernOfficeExtensions());
    all.unite(legacyOfficeExtensions());
    all.insert(QStringLiteral(".pdf"));
    all.insert(QStringLiteral(".html"));
    return all;
}

// Shared by the handler choice and the supported list.
const QSet<QString>& ContentExtractor::imageExtensions()
{
    static const QSet<QString> exts { ".jpg", ".jpeg", ".png", ".gif", ".bmp", ".tiff", ".webp" };
    return exts;
}

// Extensions in none of the lists, such as .docx, .xlsx, .epub and .gif, keep the base of 10. A
// PDF of 20 MiB has base 15, times 1.3 is 19.5, so it gets 19 seconds.
int ContentExtractor::_get_dynamic_timeout(const QString& file_path)
{
    const QString ext = extensionOf(file_path).toLower();
    int base = 10;
    static const QSet<QString> five { ".txt", ".md", ".rtf", ".log", ".ini", ".csv", ".json", ".xml", ".yaml", ".yml", ".svg", ".html" };
    static const QSet<QString> twelve { ".doc", ".xls", ".pptx" };
    static const QSet<QString> fifteen { ".ppt", ".pdf", ".jpg", ".jpeg", ".png", ".bmp", ".tiff", ".webp" };
    if (five.contains(ext))
        base = 5;
    else if (twelve.contains(ext))
        base = 12;
    else if (fifteen.contains(ext))
        base = 15;
    else if (videoExtensions().contains(ext))
        base = 60;

    const QFileInfo info(file_path);
    // Without a size there is nothing to scale, so a missing file gets a flat 15 whatever its
    // extension.
    if (!info.exists())
        return 15;
    return scaleLimitBySize(base, info.size());
}

// The bounds are strict, so exactly 10 MiB still has factor 1. The cap can outweigh the base: a
// small video with base 60 gets 30, one of 60 MiB comes to 90 and gets 60, and one of 120 MiB
// comes to 120 and gets 90.
int ContentExtractor::scaleLimitBySize(double base_seconds, qint64 size_bytes)
{
    const double mib = double(size_bytes) / 1048576.0;
    double factor = 1.0;
    // Tested from the largest size down, because a file above 200 MiB also passes the smaller
    // tests and would otherwise get too low a factor.
    if (mib > 200)
        factor = 2.5;
    else if (mib > 100)
        factor = 2.0;
    else if (mib > 50)
        factor = 1.5;
    else if (mib > 10)
        factor = 1.3;
    const int cap = mib > 100 ? 90 : (mib > 50 ? 60 : 30);
    const int product = int(base_seconds * factor);
    // std::clamp requires that the lower bound not exceed the upper; the smallest cap is 30, so
    // this holds. The floor of 5 lifts a small base: 2 seconds become 5.
    return std::clamp(product, 5, cap);
}

} // namespace zev
