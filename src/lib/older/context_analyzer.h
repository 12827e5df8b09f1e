#pragma once

#include "common/insertion_ordered_map.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace zev::older {

struct NamingPatterns {
    int has_dates = 0;
    int has_versions = 0;
    QStringList common_prefixes; // at most three, most frequent first
    QStringList common_suffixes;
    bool operator==(const NamingPatterns&) const = default;
};

// What the other files of a folder say about it, in the record's order.
struct DirectoryContext {
    int total_files = 0;
    InsertionOrderedMap<int> file_types; // lower-case extension with its dot -> count, in order of first appearance
    NamingPatterns naming_patterns;
    QStringList project_indicators;
    QStringList related_files; // at most five paths
    QString directory_purpose;
    bool operator==(const DirectoryContext&) const = default;
};

// Reads a folder's kind and a file's neighbours from a list of paths alone; touches no file. Stateless;
// any thread.
class ContextAnalyzer final {
public:
    // Nothing for an empty list. `current_file` empty: no related files.
    std::optional<DirectoryContext> analyze_directory_context(const QStringList& file_list, const QString& current_file = {}) const;

    static InsertionOrderedMap<int> _analyze_file_types(const QStringList& file_list);
    static NamingPatterns _analyze_naming_patterns(const QStringList& file_list);
    static QStringList _find_project_indicators(const QStringList& file_list);
    static QStringList _find_related_files(const QStringList& file_list, const QString& current_file);
    // Shared parts between "-", "_" and white space over all parts of both names (0 when either has none).
    static double _calculate_name_similarity(const QString& name1, const QString& name2);
    static QString _infer_directory_purpose(const InsertionOrderedMap<int>& file_types, int total_files);
};

} // namespace zev::older
