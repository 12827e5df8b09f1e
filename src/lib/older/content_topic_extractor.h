#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace zev::older {

// Topic name and score from 0 to 1, best first.
using ContentTopics = std::vector<std::pair<QString, double>>;

// A topic or a document kind with the words that point to it, in table order.
struct KeywordTableRow {
    QString name;
    QStringList words;
};

// Finds the topics and the document kind of a text by keyword tables. Stateless after construction; const
// operations may run on any thread.
class ContentTopicExtractor final {
public:
    ContentTopicExtractor();

    const std::vector<KeywordTableRow>& topic_keywords() const { return m_topicKeywords; }
    static const std::vector<KeywordTableRow>& documentKindIndicators();

    // Nothing for a text shorter than 10 characters once trimmed.
    ContentTopics extract_topics(const QString& content, int max_topics = 3) const;
    // The kind with the most indicators present (at least 2), or nothing.
    std::optional<QString> identify_document_type(const QString& content) const;

private:
    std::vector<KeywordTableRow> m_topicKeywords;
};

} // namespace zev::older
