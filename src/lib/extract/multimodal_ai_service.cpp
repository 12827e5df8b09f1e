#include "extract/multimodal_ai_service.h"

#include "foundation/folders.h"
#include "common/secret_scrubber.h"
#include "extract/image/image_decoding.h"
#include "extract/image/image_library.h"
#include "extract/multimodal_settings.h"
#include "foundation/image_lock.h"
#include "foundation/logger.h"
#include "models/circuit_breaker.h"
#include "models/http_client.h"
#include "models/network_semaphore.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <vips/vips8>

namespace zev {

namespace {

using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

QString baseName(const QString& path)
{
    return QFileInfo(path).fileName();
}

double nowSeconds()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// The call slots of the guarded POST, shared by every service of the process.
NetworkSemaphore& visionCallSlots()
{
    static NetworkSemaphore slots(2);
    return slots;
}

} // namespace

QString multimodalDefaultPrompt()
{
    return QStringList{QStringLiteral("请详细分析这张图片的内容，包括："), QStringLiteral("1. 图片中的文字内容（如果有）"),
                       QStringLiteral("2. 主要物体和场景"), QStringLiteral("3. 图片的用途或类型"),
                       QStringLiteral("4. 任何重要的细节信息"), QString(), QStringLiteral("请用中文回答，内容要准确且有条理。")}
        .join(QLatin1Char('\n'));
}

MultimodalConfig::MultimodalConfig()
{
    const QStringList common{QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"), QStringLiteral(".gif"),
                             QStringLiteral(".webp")};
    providers = {
        {QStringLiteral("claude"), QStringLiteral("Claude 3.5 Sonnet"), QStringLiteral("https://api.anthropic.com"),
         QStringLiteral("claude-3-5-sonnet-20241022"), 20971520, common, 0.003, 0.015, QStringLiteral("excellent"),
         QStringLiteral("fast")},
        {QStringLiteral("gpt4_vision"), QStringLiteral("GPT-4 Vision"), QStringLiteral("https://api.openai.com/v1"),
         QStringLiteral("gpt-4-vision-preview"), 20971520, common, 0.01, 0.025, QStringLiteral("excellent"),
         QStringLiteral("medium")},
        {QStringLiteral("gemini_pro"), QStringLiteral("Gemini Pro Vision"),
         QStringLiteral("https://generativelanguage.googleapis.com/v1beta"), QStringLiteral("gemini-pro-vision"), 20971520,
         common, 0.002, 0.01, QStringLiteral("good"), QStringLiteral("fast")},
        {QStringLiteral("wenxin"), QStringLiteral("文心一言4.0多模态"),
         QStringLiteral("https://aip.baidubce.com/rpc/2.0/ai_custom/v1/wenxinworkshop"), QStringLiteral("ERNIE-Bot-4"),
         10485760, {QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"), QStringLiteral(".bmp")}, 0.001,
         0.008, QStringLiteral("good"), QStringLiteral("fast")},
        {QStringLiteral("doubao"), QStringLiteral("火山引擎豆包多模态"),
         QStringLiteral("https://ark.cn-beijing.volces.com/api/v3/chat/completions"),
         QStringLiteral("doubao-1-5-thinking-vision-pro-250428"), 20971520,
         {QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"), QStringLiteral(".bmp"), QStringLiteral(".gif"),
          QStringLiteral(".webp")},
         0.0005, 0.005, QStringLiteral("excellent"), QStringLiteral("fast")},
    };
}

const MultimodalProviderRow* MultimodalConfig::find(const QString& key) const
{
    for (const MultimodalProviderRow& row : providers)
        if (row.key == key)
            return &row;
    return nullptr;
}

MultimodalAIService::MultimodalAIService(std::optional<MultimodalConfig> config, std::shared_ptr<CostController> cost_controller)
    : m_config(config ? std::move(*config) : MultimodalConfig())
    , m_costController(cost_controller ? std::move(cost_controller) : std::make_shared<CostController>(50.0))
    , m_settings(std::make_shared<const Settings>())
{
}

std::shared_ptr<const MultimodalAIService::Settings> MultimodalAIService::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_settings;
}

void MultimodalAIService::replace(std::shared_ptr<const Settings> settings)
{
    std::lock_guard lock(m_mutex);
    m_settings = std::move(settings);
}

QString MultimodalAIService::api_key(const QString& provider) const
{
    const auto settings = snapshot();
    const auto found = settings->api_keys.find(provider);
    return found != settings->api_keys.end() ? found->second : QString();
}

QString MultimodalAIService::api_base() const
{
    return snapshot()->api_base;
}

QString MultimodalAIService::model_name() const
{
    return snapshot()->model_name;
}

void MultimodalAIService::set_api_key(const QString& provider, const QString& api_key)
{
    SecretScrubber::registerSecret(api_key);
    {
        std::lock_guard lock(m_mutex);
        auto next = std::make_shared<Settings>(*m_settings);
        next->api_keys[provider] = api_key;
        m_settings = std::move(next);
    }
    logger().info(QStringLiteral("已设置 ") + provider + QStringLiteral(" API密钥"));
}

void MultimodalAIService::set_own_endpoint(const QString& api_base, const QString& api_key, const QString& model_name)
{
    SecretScrubber::registerSecret(api_key);
    std::lock_guard lock(m_mutex);
    auto next = std::make_shared<Settings>(*m_settings);
    next->api_keys[QStringLiteral("multimodal")] = api_key;
    next->api_base = api_base;
    next->model_name = model_name;
    m_settings = std::move(next);
}

bool MultimodalAIService::applySettingsFile(bool atStart)
{
    const QString path = settings_path.isEmpty() ? multimodal_settings_path() : settings_path;
    const Result<std::optional<MultimodalSettings>> read = read_multimodal_settings(path);
    if (!read) {
        const QString error = SecretScrubber::scrub(read.error().text());
        if (atStart)
            logger().warning(QStringLiteral("加载多模态AI配置失败: ") + error);
        else
            logger().error(QStringLiteral("重新加载多模态AI配置失败: ") + error);
        return false;
    }
    if (!read.value())
        return false;
    const MultimodalSettings& file = *read.value();
    {
        std::lock_guard lock(m_mutex);
        auto next = std::make_shared<Settings>(*m_settings);
        if (!atStart)
            next->api_keys.clear();
        if (file.enabled && !file.api_key.isEmpty()) {
            next->api_keys[QStringLiteral("multimodal")] = file.api_key;
            next->api_base = file.api_base;
            next->model_name = file.model;
        }
        m_settings = std::move(next);
    }
    if (file.monthly_limit && *file.monthly_limit != 0.0)
        m_costController->set_budget_limit(*file.monthly_limit);
    if (atStart && file.enabled && !file.api_key.isEmpty())
        logger().info(QStringLiteral("已从配置文件加载多模态AI配置: ") + file.model);
    if (!atStart)
        logger().info(QStringLiteral("多模态AI配置已重新加载"));
    return true;
}

bool MultimodalAIService::reload_config()
{
    try {
        return applySettingsFile(false);
    } catch (...) {
        logger().error(QStringLiteral("重新加载多模态AI配置失败: ") + SecretScrubber::scrub(Error::fromCurrentException().text()));
        return false;
    }
}

void MultimodalAIService::load_settings_at_start()
{
    try {
        (void)applySettingsFile(true);
    } catch (...) {
        logger().warning(QStringLiteral("加载多模态AI配置失败: ") + SecretScrubber::scrub(Error::fromCurrentException().text()));
    }
}

bool MultimodalAIService::is_available()
{
    const auto settings = snapshot();
    if (settings->api_keys.empty()) {
        logger().info(QStringLiteral("❌ 没有配置任何API密钥"));
        return false;
    }
    const auto own = settings->api_keys.find(QStringLiteral("multimodal"));
    if (own != settings->api_keys.end()) {
        logger().info(QStringLiteral("multimodal 配置: API地址=") + settings->api_base + QStringLiteral(", 模型=")
                      + settings->model_name);
        if (!own->second.isEmpty() && !settings->api_base.isEmpty() && !settings->model_name.isEmpty()) {
            logger().info(QStringLiteral("✅ multimodal配置完整，服务可用"));
            return true;
        }
        logger().warning(QStringLiteral("❌ multimodal配置不完整"));
    }
    for (const MultimodalProviderRow& row : m_config.providers) {
        const auto key = settings->api_keys.find(row.key);
        if (key != settings->api_keys.end() && !key->second.isEmpty()) {
            logger().info(QStringLiteral("✅ 传统提供商 ") + row.key + QStringLiteral(" 可用"));
            return true;
        }
    }
    logger().info(QStringLiteral("❌ 没有可用的多模态AI提供商"));
    return false;
}

SafePostAnswer MultimodalAIService::_safe_requests_post(const QString& url, const Headers& headers,
                                                         const nlohmann::json& json_data, int timeout)
{
    SafePostAnswer answer;
    try {
        logger().debug(QStringLiteral("🌐 [安全POST-开始] URL=") + url.left(80) + QStringLiteral("..., 超时=")
                       + QString::number(timeout) + QStringLiteral("秒"));
        const QString host = _extract_host(url);
        if (is_circuit_open(host)) {
            logger().warning(QStringLiteral("⛔ 熔断器开启 (") + host + QStringLiteral(" 连续超时已达阈值)，跳过此次调用"));
            return answer;
        }
        NetworkPermit permit(visionCallSlots(), std::chrono::milliseconds(timeout * 1000) + slot_wait_extra);
        if (!permit.held()) {
            logger().warning(QStringLiteral("⚠️ 等待网络请求信号量超时"));
            return answer;
        }
        HttpClientSettings settings;
        settings.connect_timeout_s = 5;
        settings.read_timeout_s = timeout;
        HttpClient client(settings);
        HttpRequest request;
        request.url = url;
        request.headers = headers;
        request.body = QByteArray::fromStdString(json_data.dump());
        request.read_limit_s = timeout;
        request.idle_read_limit = std::chrono::seconds(timeout);
        const Result<HttpResponse> sent = client.send(request);
        if (!sent) {
            const Error& error = sent.error();
            if (error.kind() == QLatin1String("Timeout")) {
                logger().warning(QStringLiteral("⚠️ 网络请求超时（") + QString::number(timeout) + QStringLiteral("秒）"));
                record_request_timeout(host);
            } else if (error.kind() == QLatin1String("ConnectionError")) {
                logger().warning(QStringLiteral("⚠️ 网络连接错误: ") + SecretScrubber::scrub(error.text()));
            } else {
                logger().warning(QStringLiteral("❌ 网络请求异常: ") + SecretScrubber::scrub(error.text()));
            }
            return answer;
        }
        const HttpResponse& response = sent.value();
        if (response.status != 200) {
            logger().warning(QStringLiteral("⚠️ HTTP 请求失败: ") + QString::number(response.status));
            answer.error_status = int(response.status);
            answer.error_text = QString::fromUtf8(response.body);
            return answer;
        }
        record_request_success(host);
        try {
            answer.json = nlohmann::json::parse(response.body.toStdString());
        } catch (...) {
            logger().warning(QStringLiteral("❌ 网络请求异常: ") + Error::fromCurrentException().text());
        }
        return answer;
    } catch (...) {
        logger().warning(QStringLiteral("❌ 网络请求异常: ") + SecretScrubber::scrub(Error::fromCurrentException().text()));
        return SafePostAnswer{};
    }
}

ProviderAnswer MultimodalAIService::callProvider(const QString& providerKey, const QString& startLine,
                                                 const QString& missingKeyMessage, const QString& errorPrefix,
                                                 const QString& image_path, const QString& prompt,
                                                 const ProviderRequest& request)
{
    QString prepared;
    // The prepared copy is removed on every outcome; the source file never is.
    struct RemoveCopy {
        const QString& source;
        const QString& copy;
        ~RemoveCopy()
        {
            if (!copy.isEmpty() && copy != source)
                QFile::remove(copy);
        }
    } removeCopy{image_path, prepared};
    try {
        logger().info(startLine);
        const QString key = api_key(providerKey);
        if (key.isEmpty())
            return {false, missingKeyMessage, 0.0};
        if (providerKey == QLatin1String("multimodal")) {
            const auto settings = snapshot();
            if (settings->api_base.isEmpty() || settings->model_name.isEmpty())
                return {false, QStringLiteral("多模态AI配置不完整，请检查API地址和模型名称"), 0.0};
        }
        const Result<QString> ready = m_processor.prepare_image_for_ai(image_path);
        if (!ready && ready.error().kind() == QLatin1String("ImageTooLarge")) {
            const QString refused = QStringLiteral("图片未发送: ") + ready.error().text();
            logger().error(errorPrefix + refused);
            return {false, refused, 0.0};
        }
        prepared = ready ? ready.value() : image_path; // a copy that cannot be made: the file goes as it stands
        const QString base64 = m_processor.encode_image_to_base64(prepared);
        if (base64.isEmpty())
            return {false, QStringLiteral("图片编码失败"), 0.0};
        ProviderAnswer answer = request(key, base64, prepared, prompt.isEmpty() ? multimodalDefaultPrompt() : prompt);
        if (answer.ok)
            m_costController->record_usage(providerKey, answer.cost);
        return answer;
    } catch (...) {
        const QString error = SecretScrubber::scrub(Error::fromCurrentException().text());
        logger().error(errorPrefix + error);
        return {false, error, 0.0};
    }
}

VisionRecognition MultimodalAIService::recognize_image_smart(const QString& image_path, const QString& prompt,
                                                             const QString& preferred_provider)
{
    try {
        logger().info(QStringLiteral("🖼️ [智能识别-开始] 文件=") + baseName(image_path) + QStringLiteral(", 首选服务商=")
                      + preferred_provider);
        if (!QFileInfo::exists(image_path))
            return {false, QStringLiteral("图片文件不存在"), 0.0, QStringLiteral("file_error")};

        const auto settings = snapshot();
        QStringList candidates;
        const auto own = settings->api_keys.find(QStringLiteral("multimodal"));
        if (own != settings->api_keys.end() && !own->second.isEmpty() && !settings->api_base.isEmpty()
            && !settings->model_name.isEmpty())
            candidates << QStringLiteral("multimodal");
        if (m_config.find(preferred_provider))
            candidates << preferred_provider;
        else if (!candidates.contains(m_config.default_provider))
            candidates << m_config.default_provider;
        for (const QString& fallback : m_config.fallback_providers)
            if (!candidates.contains(fallback))
                candidates << fallback;

        double total = 0.0;
        QString lastError;
        for (const QString& candidate : candidates) {
            if (api_key(candidate).isEmpty()) {
                logger().warning(QStringLiteral("跳过 ") + candidate + QStringLiteral("：未设置API密钥"));
                continue;
            }
            const double estimate = m_costController->estimate_cost(candidate, 1, m_config);
            const auto [allowed, budgetMessage] = m_costController->check_budget(estimate);
            if (!allowed) {
                logger().warning(QStringLiteral("跳过 ") + candidate + QStringLiteral("：") + budgetMessage);
                continue;
            }
            logger().info(QStringLiteral("尝试使用 ") + candidate + QStringLiteral(" 识别图片: ") + baseName(image_path));
            const ProviderAnswer answer = callByKey(candidate, image_path, prompt);
            total += answer.cost;
            if (answer.ok && !answer.text.trimmed().isEmpty()) {
                logger().info(QStringLiteral("图片识别成功，使用服务商: ") + candidate + QStringLiteral("，成本: $")
                              + QString::number(answer.cost, 'f', 4));
                logger().info(QStringLiteral("【图片识别内容】 ") + baseName(image_path) + QStringLiteral(":\n") + answer.text);
                return {true, answer.text, total, candidate};
            }
            lastError = answer.text;
            logger().warning(candidate + QStringLiteral(" 识别失败: ") + answer.text);
        }
        return {false, QStringLiteral("所有多模态AI服务都失败，最后错误: ") + lastError, total, QStringLiteral("all_failed")};
    } catch (...) {
        const QString error = SecretScrubber::scrub(Error::fromCurrentException().text());
        logger().error(QStringLiteral("智能图片识别失败: ") + error);
        return {false, QStringLiteral("所有多模态AI服务都失败，最后错误: ") + error, 0.0, QStringLiteral("all_failed")};
    }
}

std::vector<BatchRecognitionRecord> MultimodalAIService::batch_recognize_images(
    const QStringList& image_paths, const QString& prompt, const std::function<void(int, int, const QString&)>& progress_callback)
{
    std::vector<BatchRecognitionRecord> records;
    for (int i = 0; i < image_paths.size(); ++i) {
        const QString& path = image_paths[i];
        try {
            const VisionRecognition outcome = recognize_image_smart(path, prompt);
            records.push_back({path, outcome.ok, outcome.text, outcome.cost, outcome.provider, nowSeconds()});
            if (progress_callback)
                progress_callback(i + 1, int(image_paths.size()), baseName(path));
            QThread::msleep(static_cast<unsigned long>(batch_pause.count()));
        } catch (...) {
            records.push_back({path, false, Error::fromCurrentException().text(), 0.0, QStringLiteral("error"), nowSeconds()});
        }
    }
    return records;
}

nlohmann::ordered_json MultimodalAIService::get_usage_statistics() const
{
    const auto history = m_costController->usage_history();
    const double limit = m_costController->budget_limit();
    double total = 0.0;
    nlohmann::ordered_json perProvider = nlohmann::ordered_json::object();
    for (const CostController::UsageRecord& use : history) {
        total += use.cost;
        auto& entry = perProvider[use.provider.toStdString()];
        if (entry.is_null())
            entry = {{"count", 0}, {"total_cost", 0.0}, {"avg_cost", 0.0}};
        entry["count"] = entry["count"].get<int>() + 1;
        entry["total_cost"] = entry["total_cost"].get<double>() + use.cost;
        entry["avg_cost"] = entry["total_cost"].get<double>() / entry["count"].get<int>();
    }
    nlohmann::ordered_json alerts = nlohmann::ordered_json::array();
    for (const CostController::Alert& alert : m_costController->cost_alerts())
        alerts.push_back({{"type", alert.type.toStdString()}, {"message", alert.message.toStdString()}, {"timestamp", alert.timestamp}});
    return {{"total_cost", total},
            {"budget_limit", limit},
            {"budget_remaining", limit - total},
            {"usage_rate", limit != 0.0 ? total / limit : 0.0},
            {"provider_stats", perProvider},
            {"cost_alerts", alerts}};
}

QString SmartImageRouter::analyze_image_type(const QString& image_path) const
{
    try {
        ImageHeader header;
        {
            std::lock_guard lock(image_lock());
            const Result<ImageHeader> read = readImageHeader(image_path);
            if (!read)
                throw read.error();
            header = read.value();
        }
        if (header.height <= 0)
            throw Error(QStringLiteral("ValueError"), QStringLiteral("the image has no height"));
        const double aspect = double(header.width) / header.height;
        if (aspect > 3.0 || aspect < 0.3)
            return QStringLiteral("text_document");
        if (qint64(header.width) * header.height > 4000000)
            return QStringLiteral("high_resolution");
        if (header.width < 800 && header.height < 600)
            return QStringLiteral("small_image");
        return QStringLiteral("general_image");
    } catch (...) {
        logger().error(QStringLiteral("分析图片类型失败: ") + Error::fromCurrentException().text());
        return QStringLiteral("unknown");
    }
}

QString SmartImageRouter::choose_recognition_method(const QString& image_path, const QStringList& available_methods) const
{
    const QString type = analyze_image_type(image_path);
    auto firstOf = [&](const QStringList& preferred) -> QString {
        for (const QString& method : preferred)
            if (available_methods.contains(method))
                return method;
        return {};
    };
    QString chosen;
    if (type == QLatin1String("text_document"))
        chosen = firstOf({QStringLiteral("tesseract"), QStringLiteral("claude")});
    else if (type == QLatin1String("high_resolution"))
        chosen = firstOf({QStringLiteral("claude"), QStringLiteral("gpt4_vision")});
    else if (type == QLatin1String("small_image"))
        chosen = firstOf({QStringLiteral("gemini_pro"), QStringLiteral("tesseract")});
    if (chosen.isEmpty())
        chosen = firstOf({QStringLiteral("claude"), QStringLiteral("gpt4_vision"), QStringLiteral("gemini_pro"), QStringLiteral("tesseract")});
    if (chosen.isEmpty())
        chosen = available_methods.isEmpty() ? QStringLiteral("tesseract") : available_methods.front();
    return chosen;
}

ProviderAnswer test_own_vision_endpoint(const QString& api_base, const QString& api_key, const QString& model_name,
                                        const MultimodalConfig& config)
{
    QString probe;
    try {
        const Result<QString> created = createPrivateTempFile(QStringLiteral("vision_test_"), QStringLiteral(".jpg"));
        if (!created)
            return {false, created.error().text(), 0.0};
        probe = created.value();
        {
            ensureImageLibraryStarted();
            std::lock_guard lock(image_lock());
            vips::VImage grey = vips::VImage::black(64, 64).new_from_image(std::vector<double>{128, 160, 200});
            grey = grey.cast(VIPS_FORMAT_UCHAR).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
            grey.jpegsave(QFile::encodeName(probe).constData(), vips::VImage::option()->set("Q", 85));
        }
        MultimodalAIService service(config);
        service.set_own_endpoint(api_base, api_key, model_name);
        ProviderAnswer answer = service.recognize_image_with_openai_compatible(probe, QStringLiteral("这是一张测试图片，请简单描述图片内容。"));
        QFile::remove(probe);
        return answer;
    } catch (...) {
        const QString error = currentImageError().text();
        if (!probe.isEmpty())
            QFile::remove(probe);
        return {false, SecretScrubber::scrub(error), 0.0};
    }
}

MultimodalAIService& multimodal_service()
{
    static MultimodalAIService* service = [] {
        auto* made = new MultimodalAIService(); // lives until the process ends
        made->load_settings_at_start();
        return made;
    }();
    return *service;
}

SmartImageRouter& image_router()
{
    static SmartImageRouter router;
    return router;
}

} // namespace zev
