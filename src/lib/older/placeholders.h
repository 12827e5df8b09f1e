#pragma once

#include <QString>

#include <utility>
#include <vector>

namespace zev::older {

// The template with each placeholder replaced by its value in one pass over the template: a value that holds
// a placeholder's text (a folder name, a user's rule, a file name) reaches the model as it is.
QString fillPlaceholders(const QString& text, const std::vector<std::pair<QString, QString>>& values);

} // namespace zev::older
