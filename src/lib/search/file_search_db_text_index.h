#pragma once

// The search index's text index: what lets a search find the rows whose name, keywords or summary contain
// the query without testing every row. Used by FileSearchDB only.
//
// Beside `file_index` the store holds:
// - `file_index_text`, an FTS5 table with the trigram tokenizer and no copy of the texts: per row, the name,
//   keywords and summary joined by U+0001 and followed by two more, so every character and pair of
//   characters begins one of the indexed three-character pieces;
// - `file_index_out_of_order`, the ids of rows written while a row with a smaller id had a later
//   `indexed_time` (a clock set back); every other row's `indexed_time` is at least that of all rows before it;
// - triggers on `file_index` that keep both exact for every writer, older builds included.
// Only tables and triggers are added: `file_index` and `scan_tasks` stay as they are, readable by any build.

#include <QString>

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace zev {
struct SearchEffort;
}

namespace zev::search_text_index {

// The search's filter (?1 is the LIKE pattern) and order, the same with the index and without it.
inline constexpr const char* kFilter = "(file_name LIKE ?1 OR keywords LIKE ?1 OR summary LIKE ?1)";
inline constexpr const char* kOrder = "indexed_time DESC, file_name, keywords, summary, id";

// Makes sure the text index and its triggers are in the store; builds them, in one transaction and with a
// log line, when they are missing or were made differently. Returns whether searches may use them. A
// corrupt store throws search_sql::SqliteError; any other failure is logged and gives false (searches then
// test every row).
bool ensure(sqlite3* db);

// Ids among which the answer to "%query%" lies: every row of the plain query's answer (name, keywords or
// summary LIKE "%query%", ordered by indexed_time DESC, file_name, keywords, summary, id, at most `limit`
// rows, all when `limit` is negative) is among them, and each of them matches. std::nullopt when the query
// holds no text between its wildcards, so the index cannot narrow it. Throws search_sql::SqliteError.
std::optional<std::vector<std::int64_t>> answer_candidates(sqlite3* db, const QString& query, int limit,
                                                           const SearchEffort& effort);

} // namespace zev::search_text_index
