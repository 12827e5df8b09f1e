#pragma once

// The search index's text index: what lets a search find the rows whose name, keywords or summary contain
// the query without testing every row. Used by FileSearchDB only.
//
// Beside `file_index` the store holds:
// - `file_index_text`, an FTS5 table with the trigram tokenizer and no copy of the texts: per row, the name,
//   keywords and summary, each up to its first NUL character as LIKE reads it, joined by U+0001 and followed
//   by two more, so every character and pair of characters begins one of the indexed three-character pieces;
// - `file_index_out_of_order`, the ids of rows written while a row with a smaller id had a later
//   `indexed_time` (a clock set back); every other row's `indexed_time` is at least that of all rows before it;
// - triggers on `file_index` that keep both exact for every writer, older builds included;
// - while the index is being built, `file_index_text_build`, the rows it has yet to index.
// Only tables and triggers are added: `file_index` and `scan_tasks` stay as they are, readable by any build.

#include <QString>

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace zev {
struct SearchEffort;
}

namespace zev::search_recent_order {
enum class Form;
}

namespace zev::search_text_index {

// The search's filter (?1 is the LIKE pattern) and order, the same with the index and without it.
inline constexpr const char* kFilter = "(file_name LIKE ?1 OR keywords LIKE ?1 OR summary LIKE ?1)";
inline constexpr const char* kOrder = "indexed_time DESC, file_name, keywords, summary, id";

// Whether the store holds the text index, built and kept by its triggers as this build makes them for the
// store's form of the recent order (file_search_db_recent_order.h): their test of a row written out of time
// order reads it.
bool is_built(sqlite3* db);
// Drops whatever the store holds of the index (built or under way), for a build to make it again.
void drop(sqlite3* db);

// How far a build of the text index is: rows indexed of the rows the store held when it began.
struct BuildPosition {
    std::int64_t done = 0;
    std::int64_t total = 0;
    bool finished = false;
    bool resumed = false; // begin_build found a build under way and goes on with it
};

// The index is built in steps of short write transactions, so that searches and writers go on meanwhile,
// and a build stopped at any point (a closed program, a failure) leaves a whole store: searches that do not
// use the index, and a build that goes on from the last step.
// The store needs its recent order first (else begin_build throws).
// begin_build starts a build: it goes on with one under way, else it replaces whatever the store holds of
// the index (made differently, or incomplete) by empty tables, triggers that keep every row written from now
// on, and the list of the rows to index. Then each build_step indexes up to `rows` more of those rows, the
// last step puts the triggers as they stay. Rows changed, moved or deleted meanwhile by any writer are
// indexed as they are when the build gets to them. Both throw search_sql::SqliteError.
BuildPosition begin_build(sqlite3* db);
BuildPosition build_step(sqlite3* db, std::int64_t rows, BuildPosition position);

// How much the plain query (name, keywords or summary LIKE "%query%", ordered by kOrder, at most `limit`
// rows, all when `limit` is negative) may do, in SQLite's virtual-machine steps, before the text index is
// asked: a query whose matches are common among the latest rows has its answer within that, as fast as
// without an index; one- and two-character runs get more, as the index reads every row holding them before
// it walks them. std::nullopt when the query holds no text between its wildcards, so the index cannot narrow
// it, or when SQLite reads the pattern otherwise than the index would (a NUL character, a pattern longer than
// SQLite takes): the plain query alone answers.
std::optional<std::int64_t> plain_query_steps(sqlite3* db, const QString& query, const SearchEffort& effort);

// How far the plain query got before its steps ran out, in the same read transaction: the rows it read in the
// answer's order and the ids of the matching ones it gave (none when SQLite sorted the rows rather than read
// them in that order: the scan then starts at the first row), and how long it ran.
struct PlainQueryStart {
    std::int64_t rows_read = 0;
    std::vector<std::int64_t> hits;
    std::chrono::steady_clock::duration time {};
};

// Ids among which the plain query's answer lies: every row of the answer is among them, and each of them
// matches; when `in_order`, they are the answer itself, in its order (beginning with the hits of the start).
struct Candidates {
    std::vector<std::int64_t> ids;
    bool in_order = false;
};

// The candidates of a query plain_query_steps gives a value for. A scan in the answer's order (through the
// store's recent order `order`, going on from `start`; it gives the answer in order) and a walk of the rows
// the index names take turns, the scan by rows, the walk by time (a share of the scan's), and the first to
// finish answers. Throws search_sql::SqliteError.
Candidates answer_candidates(sqlite3* db, const QString& query, int limit, const SearchEffort& effort,
                             search_recent_order::Form order, const PlainQueryStart& start = {});

} // namespace zev::search_text_index
