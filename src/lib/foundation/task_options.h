#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace zev {

// The task options: the one insertion-ordered map that describes an organise, folder-classification,
// rename or prompt-based job. Common::getOptionData builds it; the pages add their keys (params, filemode,
// savepath, ...); the orchestrator reads it; the checkpoint stores part of it. Texts are UTF-8 strings.
using TaskOptions = nlohmann::ordered_json;

// Typed reads that never throw: a missing key or a value of another type gives the fallback.
QString optionText(const TaskOptions& options, const char* key, const QString& fallback = {});
bool optionFlag(const TaskOptions& options, const char* key, bool fallback = false);
int optionInt(const TaskOptions& options, const char* key, int fallback = 0);
QStringList optionList(const TaskOptions& options, const char* key);

nlohmann::ordered_json toJson(const QString& text);
nlohmann::ordered_json toJson(const QStringList& texts);

// The options without the credentials `key` and `localapikey`, for a log line or a display.
TaskOptions withoutCredentials(const TaskOptions& options);

} // namespace zev
