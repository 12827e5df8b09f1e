#include "extract/image/image_text_pipeline.h"

#include "common/text_cut.h"
#include "extract/failure_text.h"
#include "foundation/logger.h"

#include <QFileInfo>
#include <QUrl>

namespace zev {

namespace {

const QString kFailedLabel = QStringLiteral("识别失败");
const QString kMoonshotOcrLabel = QStringLiteral("Moonshot OCR");
const QString kDoubaoOnlyLabel = QStringLiteral("豆包视觉分析");
const QString kLocalModelLabel = QStringLiteral("本地视觉模型");
const QString kDefaultDoubaoModel = QStringLiteral("doubao-seed-1-6-vision-250815");
const QString kLocalVisionPrompt = QStringLiteral(
    "请详细识别并描述这张图片：1) 提取图片中的所有文字内容（中英文）；2) 描述图片的主要内容和场景。先输出文字内容，再描述图片内容。");

// Text steps need more than 10 characters after trimming; the built-in vision model more than 5.
bool longerThan(const QString& text, int characters)
{
    return codePointCount(text.trimmed()) > characters;
}

int length(const QString& text)
{
    return int(codePointCount(text));
}

QString preview(const QString& text)
{
    return codePointCount(text) > 500 ? leftCodePoints(text, 500) + QStringLiteral("...") : text;
}

bool isAuthenticationFailure(const QString& failure)
{
    return failure.contains(QLatin1String("401")) || failure.contains(QLatin1String("Invalid Authentication"));
}

// The network location the circuit breaker keys on: host, with the port when the address names one.
QString networkLocation(const QString& address)
{
    const QUrl url(address);
    QString netloc = url.host();
    if (url.port() != -1)
        netloc += QLatin1Char(':') + QString::number(url.port());
    return netloc;
}

void logOutcome(const QString& resultTag, const QString& contentTag, const QString& emptyLine, const QString& label,
    const QString& text)
{
    if (text.isEmpty()) {
        logger().info(emptyLine);
        return;
    }
    logger().info(resultTag + QStringLiteral("方法=") + label + QStringLiteral(", 长度=") + QString::number(length(text)));
    logger().info(contentTag + preview(text));
}

} // namespace

OCROptimizer::OCROptimizer(ImageRecognitionBackends backends)
    : m_backends(std::move(backends))
{
}

std::shared_ptr<FileExtractService> OCROptimizer::fileExtract() const
{
    if (m_backends.fileExtract)
        return m_backends.fileExtract;
    auto installed = ExtractionServices::installed().fileExtract;
    return installed ? installed : std::make_shared<FileExtractServiceNotInstalled>();
}

QString OCROptimizer::onlineVision(
    const QString& imagePath, const QString& key, const QString& base, const QString& model, int maxChars) const
{
    if (!m_backends.safe_online_model_recognize)
        return {};
    return m_backends.safe_online_model_recognize(imagePath, key, base, model, maxChars);
}

ReaderResult OCROptimizer::recognize_image_with_priority(const ImageRecognitionRequest& request)
{
    const QString baseName = QFileInfo(request.imagePath).fileName();
    try {
        logger().info(QStringLiteral("🔍 OCR识别开始: ") + baseName + QStringLiteral(", 模式=")
            + (request.isLocal ? QStringLiteral("本地") : QStringLiteral("线上")));
        return request.isLocal ? localPipeline(request, baseName) : onlinePipeline(request, baseName);
    } catch (...) {
        // Every step catches its own failures; this only guards the logging and merging around them.
        logger().warning(QStringLiteral("❌ 图片识别异常: ") + baseName + QStringLiteral(": ")
            + failureText(std::current_exception()));
        return { QString(), kFailedLabel };
    }
}

bool OCROptimizer::canRecognize(const ImageRecognitionRequest& request)
{
    try {
        const bool vision = bool(m_backends.safe_online_model_recognize);
        if (request.isLocal) {
            const bool localModel = m_backends.vision_model_loaded && m_backends.vision_model_recognize && m_backends.vision_model_loaded();
            const QString base = request.apiBase.value_or(QString());
            const bool ownEndpoint = vision && !request.apiKey.isEmpty() && !base.isEmpty()
                && !request.modelName.value_or(QString()).isEmpty() && !base.startsWith(QLatin1String("builtin://"));
            return localModel || ownEndpoint;
        }
        bool textStep = false;
        if (request.moonshotInfo && request.moonshotInfo->model.startsWith(QLatin1String("kimi-")))
            textStep = vision && !request.moonshotInfo->key.isEmpty();
        else
            textStep = !std::dynamic_pointer_cast<FileExtractServiceNotInstalled>(fileExtract())
                && !(request.apiKey.isEmpty() ? moonshot_key_from_vision_settings() : request.apiKey).isEmpty();
        bool description = false;
        if (vision && request.doubaoInfo && !request.doubaoInfo->key.isEmpty()) {
            const QString base = request.doubaoInfo->url.isEmpty() ? m_backends.volcengine_ark_api_base : request.doubaoInfo->url;
            description = !(m_backends.is_circuit_open && m_backends.is_circuit_open(networkLocation(base)));
        }
        return textStep || description;
    } catch (...) {
        return true; // when in doubt, let the steps themselves find out
    }
}

ReaderResult OCROptimizer::onlinePipeline(const ImageRecognitionRequest& request, const QString& baseName) const
{
    const QString moonshotModel = request.moonshotInfo ? request.moonshotInfo->model : QString();
    const bool useKimi = moonshotModel.startsWith(QLatin1String("kimi-"));
    if (useKimi)
        logger().info(QStringLiteral("🌐 线上模式: Kimi视觉模型(") + moonshotModel + QStringLiteral(")图片分析 + 豆包视觉场景分析"));
    else
        logger().info(QStringLiteral("🌐 线上模式: Moonshot OCR文字提取 + 豆包视觉场景分析"));

    const QString text = useKimi ? tryKimiVision(request, moonshotModel) : tryMoonshotOcr(request);
    const QString textLabel = useKimi ? QStringLiteral("Kimi视觉(") + moonshotModel + QLatin1Char(')') : kMoonshotOcrLabel;
    logOutcome(QStringLiteral("📝 [OCR文字提取结果] "), QStringLiteral("📝 [OCR文字内容] "),
        QStringLiteral("📝 [OCR文字提取结果] 未提取到文字"), textLabel, text);

    QString description;
    if (request.doubaoInfo && !request.doubaoInfo->key.isEmpty()) {
        logger().info(QStringLiteral("🔍 进行视觉分析（场景描述）..."));
        description = tryDoubaoVision(request, baseName);
        logOutcome(QStringLiteral("🖼️ [视觉分析结果] "), QStringLiteral("🖼️ [视觉分析内容] "),
            QStringLiteral("🖼️ [视觉分析结果] 未获取到有效描述"), kDoubaoOnlyLabel, description);
    }

    if (!text.isEmpty() && !description.isEmpty()) {
        const QString merged = QStringLiteral("【图片文字内容】\n") + text + QStringLiteral("\n\n【图片场景描述】\n") + description;
        logger().info(QStringLiteral("✅ [图片识别完成] ") + baseName + QStringLiteral(": ") + textLabel
            + QStringLiteral("+视觉分析合并，总长度=") + QString::number(length(merged)));
        return { leftCodePoints(merged, request.maxChars), textLabel + QStringLiteral(" + 豆包视觉") };
    }
    if (!description.isEmpty())
        return { leftCodePoints(description, request.maxChars), kDoubaoOnlyLabel };
    if (!text.isEmpty())
        return { leftCodePoints(text, request.maxChars), textLabel };
    logger().warning(QStringLiteral("❌ 线上模式所有方法均失败: ") + baseName);
    return { QString(), kFailedLabel };
}

QString OCROptimizer::tryMoonshotOcr(const ImageRecognitionRequest& request) const
{
    try {
        QString key = request.apiKey;
        if (key.isEmpty())
            key = moonshot_key_from_vision_settings();
        if (key.isEmpty()) {
            logger().warning(QStringLiteral("⚠️ 无Moonshot API密钥，跳过"));
            return {};
        }
        const QString answer = fileExtract()->recognize_image_with_moonshot(request.imagePath, key, request.maxChars);
        if (longerThan(answer, 10))
            return answer;
        logger().warning(QStringLiteral("⚠️ Moonshot OCR未提取到有效内容"));
    } catch (...) {
        const QString failure = failureText(std::current_exception());
        if (isAuthenticationFailure(failure))
            logger().error(QStringLiteral("❌ Moonshot API认证失败: ") + failure);
        else
            logger().warning(QStringLiteral("❌ Moonshot OCR失败: ") + failure);
    }
    return {};
}

QString OCROptimizer::tryKimiVision(const ImageRecognitionRequest& request, const QString& model) const
{
    try {
        const ModelConnectionRecord& record = *request.moonshotInfo;
        if (record.key.isEmpty()) {
            logger().warning(QStringLiteral("⚠️ 无Moonshot API密钥，跳过Kimi视觉识别"));
            return {};
        }
        const QString base = record.url.isEmpty() ? m_backends.moonshot_api_base : record.url;
        logger().info(QStringLiteral("🌙 使用Kimi视觉模型(") + model + QStringLiteral(")分析图片..."));
        const QString answer = onlineVision(request.imagePath, record.key, base, model, request.maxChars);
        if (longerThan(answer, 10))
            return answer;
    } catch (...) {
        const QString failure = failureText(std::current_exception());
        if (isAuthenticationFailure(failure))
            logger().error(QStringLiteral("❌ Kimi API认证失败: ") + failure);
        else
            logger().warning(QStringLiteral("❌ Kimi视觉模型失败: ") + failure);
    }
    return {};
}

QString OCROptimizer::tryDoubaoVision(const ImageRecognitionRequest& request, const QString& baseName) const
{
    try {
        const ModelConnectionRecord& record = *request.doubaoInfo;
        const QString base = record.url.isEmpty() ? m_backends.volcengine_ark_api_base : record.url;
        // Tested before any work: a host that keeps timing out costs nothing for the rest of the batch.
        if (m_backends.is_circuit_open && m_backends.is_circuit_open(networkLocation(base))) {
            logger().warning(QStringLiteral("⚠️ 豆包视觉API已熔断（连续超时），本批次跳过: ") + baseName);
            return {};
        }
        const QString model = record.model.isEmpty() ? kDefaultDoubaoModel : record.model;
        const QString answer = onlineVision(request.imagePath, record.key, base, model, request.maxChars);
        if (longerThan(answer, 10)) {
            logger().info(QStringLiteral("✅ 豆包视觉API成功，长度: ") + QString::number(length(answer)));
            return answer;
        }
    } catch (...) {
        logger().warning(QStringLiteral("❌ 豆包视觉API失败: ") + failureText(std::current_exception()));
    }
    return {};
}

ReaderResult OCROptimizer::localPipeline(const ImageRecognitionRequest& request, const QString& baseName) const
{
    logger().info(QStringLiteral("🏠 本地模式: 本地视觉模型 → 自定义API"));
    const QString local = tryLocalVisionModel(request);
    if (!local.isEmpty()) {
        logOutcome(QStringLiteral("🖼️ [本地视觉识别结果] "), QStringLiteral("🖼️ [本地视觉识别内容] "), QString(),
            kLocalModelLabel, local);
        return { local, kLocalModelLabel };
    }
    const QString custom = tryCustomApi(request);
    if (!custom.isEmpty()) {
        const QString label = QStringLiteral("自定义API (") + request.modelName.value_or(QString()) + QLatin1Char(')');
        logOutcome(QStringLiteral("🖼️ [自定义API识别结果] "), QStringLiteral("🖼️ [自定义API识别内容] "), QString(), label,
            custom);
        return { custom, label };
    }
    logger().warning(QStringLiteral("❌ 本地模式所有方法均失败: ") + baseName + QStringLiteral("，请确保已加载视觉模型"));
    return { QString(), kFailedLabel };
}

QString OCROptimizer::tryLocalVisionModel(const ImageRecognitionRequest& request) const
{
    try {
        const bool loaded = m_backends.vision_model_loaded && m_backends.vision_model_recognize
            && m_backends.vision_model_loaded();
        if (!loaded) {
            logger().warning(QStringLiteral("⚠️ 本地视觉模型未加载，跳过"));
            return {};
        }
        const QString answer = m_backends.vision_model_recognize(request.imagePath, kLocalVisionPrompt, 2000);
        if (longerThan(answer, 5))
            return leftCodePoints(answer.trimmed(), request.maxChars);
    } catch (...) {
        logger().warning(QStringLiteral("❌ 本地视觉模型异常: ") + failureText(std::current_exception()));
    }
    return {};
}

QString OCROptimizer::tryCustomApi(const ImageRecognitionRequest& request) const
{
    try {
        const QString base = request.apiBase.value_or(QString());
        const QString model = request.modelName.value_or(QString());
        if (request.apiKey.isEmpty() || base.isEmpty() || model.isEmpty() || base.startsWith(QLatin1String("builtin://")))
            return {};
        const QString answer = onlineVision(request.imagePath, request.apiKey, base, model, request.maxChars);
        if (longerThan(answer, 10))
            return leftCodePoints(answer, request.maxChars);
    } catch (...) {
        logger().warning(QStringLiteral("❌ 自定义API失败: ") + failureText(std::current_exception()));
    }
    return {};
}

QString OCROptimizer::moonshot_key_from_vision_settings() const
{
    try {
        if (!m_backends.read_vision_settings)
            return {};
        const std::optional<VisionSettingsKeyFields> settings = m_backends.read_vision_settings();
        if (!settings || !settings->enabled)
            return {};
        const QString base = settings->api_base.trimmed();
        const QString key = settings->api_key.trimmed();
        if (key.isEmpty())
            return {};
        if (base.isEmpty() || base.toLower().contains(m_backends.moonshot_domain.toLower()))
            return key;
    } catch (...) {
        // An unreadable settings file is an ordinary skip.
    }
    return {};
}

} // namespace zev
