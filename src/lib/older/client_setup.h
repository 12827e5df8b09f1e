#pragma once

#include "models/chat_model.h"

#include <QString>

#include <optional>

namespace zev::older {

// Cleans a model answer for the older routines: think blocks and fences as cleanModelResponse does; an
// answer that is not a JSON object is cut to its first non-blank line and loses quotes, list markers and
// one leading label of each known kind ("文件名：", "Output:", ...). Empty input gives empty text.
QString clean_llm_response(const QString& response);

// The chat-model factory of the older drivers: probes the server (a failed probe only warns), builds the
// model with create_llm and sets its retry count. Raises what create_llm raises. `timeout` leaves the
// model's own limits unchanged.
ChatModelPtr create_robust_llm(const QString& llm_type = QStringLiteral("openai"),
    const QString& model_name = QStringLiteral("gpt-3.5-turbo"), const std::optional<QString>& api_base = std::nullopt,
    const std::optional<QString>& api_key = std::nullopt, double temperature = 0, int max_retries = 1, double timeout = 60);

// True when the address's server accepts a TCP connection (its own port, else 443 for https, 80 for
// http) within `timeout` seconds; without an address, when the probe site answers over HTTP(S). Addresses
// that are not http(s) (among them "builtin://local") are not probed and give false. Never throws.
bool check_network_connectivity(const std::optional<QString>& api_base = std::nullopt, std::optional<double> timeout = std::nullopt);

// The site fetched by the probe without an address; a setting with a compiled default.
QString connectivityProbeUrl();
void setConnectivityProbeUrl(const QString& url); // empty restores the default

// Whether create_robust_llm probes this address before making a model.
bool isProbedAddress(const QString& api_base);

// Prints to standard output how reference items shape the analysis text (a demonstration).
void test_reference_items_functionality();

} // namespace zev::older
