/*
 * Runs a list of files through the document loader one by one and reports each outcome as a
 * signal, carrying either the text or a bracketed failure message. The options are built from the
 * configuration beforehand and copied into a request for each file, so the run itself does not
 * read the configuration. A file that fails is counted and the loop goes on. A stop request ends
 * the loop early, and the totals are still emitted.
 */
#include "jobs/text_extract_thread.h"

#include "engine/task_orchestrator.h"
#include "extract/failure_text.h"
#include "foundation/logger.h"

#include <QFileInfo>

namespace zev {

namespace {

QString baseName(const QString& path)
{
    return QFileInfo(path).fileName();
}

// The chosen provider's key, each falling back to the record's shared `key`; empty for other providers.
QString onlineProviderKey(const Config& config, const QString& provider)
{
    QString option;
    if (provider == QLatin1String("chatgpt"))
        option = QStringLiteral("chatgptkey");
    else if (provider == QLatin1String("deepseek"))
        option = QStringLiteral("deepseekkey");
    else if (provider == QLatin1String("qwen"))
        option = QStringLiteral("qwenkey");
    else
        return {};
    const QString own = config.value(option);
    return own.isEmpty() ? config.value(QStringLiteral("key")) : own;
}

// A setting that is present but empty counts as not set, so clearing a field brings the fallback
// back.
QString valueOr(const Config& config, const char* name, const QString& fallback)
{
    const QString value = config.value(QString::fromLatin1(name));
    return value.isEmpty() ? fallback : value;
}

} // namespace

TextExtractOptions build_text_extract_options(const Result<Config>& config)
{
    TextExtractOptions options;
    if (!config) {
        logger().error(QStringLiteral("[TextExtract] 获取API密钥失败: ") + config.error().text());
        return options;
    }
    const Config& values = config.value();
    options.online_model = values.value(QStringLiteral("onlinemodel"));
    options.is_local = isLocalModelSource(options.online_model);
    options.api_base = values.value(QStringLiteral("localapiserver"));
    options.model_name = values.value(QStringLiteral("localmodel"));
    options.moonshot_key = values.value(QStringLiteral("moonshotkey"));
    // A local source returns here, so no online provider's key is looked up and `doubao_info`
    // stays absent. The Moonshot key was read above and is passed on in both cases.
    if (options.is_local) {
        options.api_key = values.value(QStringLiteral("localapikey"));
        return options;
    }
    options.api_key = onlineProviderKey(values, options.online_model);
    const QString doubaoKey = values.value(QStringLiteral("doubaokey"));
    if (!doubaoKey.isEmpty()) {
        const ProviderEndpoints defaults;
        options.doubao_info = ModelConnectionRecord { valueOr(values, "doubaourl", defaults.volcengine_ark), doubaoKey,
            valueOr(values, "doubaomodel", QStringLiteral("doubao-seed-1-6-vision-250815")) };
    }
    return options;
}

QString text_extract_body(const QString& record_text)
{
    // "文件名：a.txt", a blank line and "Hello" give "Hello": the blank line is found at index 9 and
    // the text is taken from 11. Later blank lines belong to the body and stay. A header with no
    // blank line after it leaves the text whole.
    if (!record_text.startsWith(QStringLiteral("文件名：")))
        return record_text;
    const qsizetype blank = record_text.indexOf(QStringLiteral("\n\n"));
    return blank > 0 ? record_text.mid(blank + 2) : record_text;
}

// A null loader is replaced by the installed one, so run() can use `m_loader` without a check.
TextExtractThread::TextExtractThread(
    QStringList file_list, TextExtractOptions options, std::shared_ptr<DocumentLoader> loader, QObject* parent)
    : QThread(parent)
    , m_files(std::move(file_list))
    , m_options(std::move(options))
    , m_loader(loader ? std::move(loader) : DocumentLoader::installed())
{
    setObjectName(QStringLiteral("TextExtractThread"));
}

DocumentLoadRequest TextExtractThread::requestFor(const QString& file_path) const
{
    DocumentLoadRequest request;
    request.file_path = file_path;
    request.max_chars = kTextExtractMaxChars;
    request.image_recognition_method = QStringLiteral("tesseract");
    request.api_key = m_options.api_key;
    request.is_local = m_options.is_local;
    request.online_model = m_options.online_model;
    request.api_base = m_options.api_base;
    request.model_name = m_options.model_name;
    request.moonshot_key = m_options.moonshot_key;
    request.doubao_info = m_options.doubao_info;
    return request;
}

void TextExtractThread::run()
{
    int successes = 0;
    int failures = 0;
    const int total = static_cast<int>(m_files.size());
    for (int i = 0; i < total; ++i) {
        // The check comes before the progress signal, so a skipped file gets neither signal. With
        // 5 files and a stop seen at i = 2, the log reports 3 left, the current one included.
        if (stop_requested()) {
            logger().info(QStringLiteral("[TextExtract] 提取已停止，剩余 ") + QString::number(total - i) + QStringLiteral(" 个文件未处理"));
            break;
        }
        const QString& path = m_files.at(i);
        Q_EMIT progress_changed(i + 1, total, baseName(path));
        try {
            const std::vector<DocumentRecord> records = m_loader->load_document(requestFor(path));
            if (records.empty()) {
                Q_EMIT file_completed(path, QStringLiteral("[提取失败：未获取到内容]"));
                ++failures;
                continue;
            }
            // Only the first record's text is used. A record whose body is empty still counts as a
            // success.
            Q_EMIT file_completed(path, text_extract_body(records.front().page_content));
            ++successes;
        } catch (...) {
            // Whatever the loader throws is turned into a result here. An exception that left
            // run() would end the whole process, and the remaining files would be lost with it.
            const QString reason = failureText(std::current_exception());
            logger().error(QStringLiteral("[TextExtract] 提取 ") + baseName(path) + QStringLiteral(" 失败: ") + reason);
            Q_EMIT file_completed(path, QStringLiteral("[提取失败：") + reason + QStringLiteral("]"));
            ++failures;
        }
    }
    Q_EMIT all_completed(successes, failures);
}

} // namespace zev
