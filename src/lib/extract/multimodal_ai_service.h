#pragma once

#include "extract/cost_controller.h"
#include "extract/extraction_services.h"
#include "extract/image/image_processor.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zev {

// One row of the vision provider table. The size limit, formats, quality and speed describe the provider;
// nothing reads them.
struct MultimodalProviderRow {
    QString key;
    QString name;
    QString api_base;
    QString model;
    qint64 max_image_size = 0;
    QStringList supported_formats;
    double cost_per_1k_tokens = 0.0;
    double cost_per_image = 0.0;
    QString quality;
    QString speed;
};

// The vision provider table with its routing defaults. The base addresses are settings.
struct MultimodalConfig {
    MultimodalConfig();
    std::vector<MultimodalProviderRow> providers; // claude, gpt4_vision, gemini_pro, wenxin, doubao
    QString default_provider = QStringLiteral("claude");
    QStringList fallback_providers = {QStringLiteral("gpt4_vision"), QStringLiteral("gemini_pro")};
    int timeout = 60; // seconds; the time limit of every provider call
    int max_retries = 3;
    double quality_threshold = 0.7;
    QString wenxin_oauth_url = QStringLiteral("https://aip.baidubce.com/oauth/2.0/token");

    const MultimodalProviderRow* find(const QString& key) const;
};

// What a provider call gives: whether it described the image, the text or the failure, and its cost.
struct ProviderAnswer {
    bool ok = false;
    QString text;
    double cost = 0.0;
};

// The answer of the guarded POST: the parsed JSON of a 200 answer, an error status with its body, or nothing.
struct SafePostAnswer {
    std::optional<nlohmann::json> json;
    std::optional<int> error_status;
    QString error_text;
    bool nothing() const { return !json && !error_status; }
};

// One image of a batch.
struct BatchRecognitionRecord {
    QString image_path;
    bool success = false;
    QString content;
    double cost = 0.0;
    QString provider;
    double timestamp = 0.0;
};

// The default question of every provider call.
QString multimodalDefaultPrompt();

// Sends one image to an online vision model and returns its description: the user's own OpenAI-compatible
// endpoint ("multimodal", the one the program uses) and the table providers a caller gives a key.
//
// Threads: every member may be called from any thread. The settings (keys, base address, model name) are one
// immutable snapshot, replaced whole under the lock by `reload_config` and `set_api_key`; each call reads the
// snapshot once. Provider calls never throw.
class MultimodalAIService final : public VisionService {
public:
    explicit MultimodalAIService(std::optional<MultimodalConfig> config = std::nullopt,
                                 std::shared_ptr<CostController> cost_controller = nullptr);

    void set_api_key(const QString& provider, const QString& api_key);
    // Sets the user's own endpoint at once (key, base address and model), as a settings file would.
    void set_own_endpoint(const QString& api_base, const QString& api_key, const QString& model_name);
    // Re-reads the vision settings file; false (changing nothing) when it is missing or unreadable.
    bool reload_config();
    // The start-up load: fills the service from the file and logs its outcome; never fails.
    void load_settings_at_start();

    bool is_available() override;
    VisionRecognition recognize_image_smart(const QString& image_path, const QString& prompt = {},
                                            const QString& preferred_provider = {}) override;

    ProviderAnswer recognize_image_with_openai_compatible(const QString& image_path, const QString& prompt = {});
    ProviderAnswer recognize_image_with_claude(const QString& image_path, const QString& prompt = {});
    ProviderAnswer recognize_image_with_gpt4_vision(const QString& image_path, const QString& prompt = {});
    ProviderAnswer recognize_image_with_gemini(const QString& image_path, const QString& prompt = {});
    ProviderAnswer recognize_image_with_wenxin(const QString& image_path, const QString& prompt = {});
    ProviderAnswer recognize_image_with_doubao(const QString& image_path, const QString& prompt = {});
    QString _get_wenxin_access_token();

    std::vector<BatchRecognitionRecord> batch_recognize_images(
        const QStringList& image_paths, const QString& prompt = {},
        const std::function<void(int done, int total, const QString& name)>& progress_callback = {});
    nlohmann::ordered_json get_usage_statistics() const;

    // The guarded POST of the "multimodal" and "doubao" calls: breaker first, then one of two process-wide
    // slots, then the request (connect 5 s, read `timeout` s).
    SafePostAnswer _safe_requests_post(const QString& url, const std::vector<std::pair<QByteArray, QByteArray>>& headers,
                                       const nlohmann::json& json_data, int timeout = 15);

    const MultimodalConfig& config() const { return m_config; }
    CostController& cost_controller() const { return *m_costController; }
    const ImageProcessor& processor() const { return m_processor; }
    // The key stored for a provider (empty when none); for the window and tests.
    QString api_key(const QString& provider) const;
    QString api_base() const;
    QString model_name() const;

    // Test seams: the pause between the images of a batch, the extra wait for a call slot, the settings file.
    std::chrono::milliseconds batch_pause{500};
    std::chrono::milliseconds slot_wait_extra{10000};
    QString settings_path; // empty: the vision settings file in the home dot-folder

private:
    struct Settings {
        std::map<QString, QString> api_keys;
        QString api_base;
        QString model_name;
    };
    std::shared_ptr<const Settings> snapshot() const;
    void replace(std::shared_ptr<const Settings> settings);
    bool applySettingsFile(bool atStart);

    using ProviderRequest = std::function<ProviderAnswer(const QString& key, const QString& base64, const QString& prepared,
                                                         const QString& prompt)>;
    ProviderAnswer callProvider(const QString& providerKey, const QString& startLine, const QString& missingKeyMessage,
                                const QString& errorPrefix, const QString& image_path, const QString& prompt,
                                const ProviderRequest& request);
    ProviderAnswer callByKey(const QString& providerKey, const QString& image_path, const QString& prompt);

    MultimodalConfig m_config;
    std::shared_ptr<CostController> m_costController;
    ImageProcessor m_processor;
    mutable std::mutex m_mutex;
    std::shared_ptr<const Settings> m_settings; // guarded by m_mutex; never null
};

// Chooses a recogniser by the image's shape and size; nothing in the program asks it.
class SmartImageRouter final {
public:
    double ocr_threshold = 0.8;
    // "text_document", "high_resolution", "small_image", "general_image" or "unknown".
    QString analyze_image_type(const QString& image_path) const;
    QString choose_recognition_method(const QString& image_path, const QStringList& available_methods) const;
};

// Sends one generated 64 x 64 JPEG to an OpenAI-compatible vision endpoint with these values, through a
// service of its own (the process's service is not touched); the test image is deleted afterwards.
// Never throws; blocks for up to the table's time limit.
ProviderAnswer test_own_vision_endpoint(const QString& api_base, const QString& api_key, const QString& model_name,
                                        const MultimodalConfig& config = {});

// The process's vision service, filled from the vision settings file on first use, and the process's router.
MultimodalAIService& multimodal_service();
SmartImageRouter& image_router();

} // namespace zev
