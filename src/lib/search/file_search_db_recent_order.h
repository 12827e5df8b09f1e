#pragma once

// The search's recent order: what lets a search read the rows in its answer's order (latest indexed first,
// rows of one second by name, keywords, summary and id), test each one on its way and stop once it has its
// page, instead of sorting every row that matches. Used by FileSearchDB and its text index.
//
// A store holds it in one of two forms:
// - `file_index_recent`, a table without rowid whose key is that order: per row of `file_index` its
//   indexed_time, name, keywords, summary and id, a NULL keywords or summary kept as the integer 0 (those
//   columns hold text or blobs only, and SQLite sorts a number before every text and blob, as it sorts NULL),
//   kept exact by triggers on `file_index` for every writer, older builds included. It is filled in short
//   steps, so that no writer waits long for it, and read once it is complete;
// - `idx_search_recent`, the index on `file_index` that earlier builds made in one transaction, which
//   SQLite uses for the same order; a store that holds it as they made it keeps it.
// Only a table and triggers are added: `file_index` and `scan_tasks` stay as they are.

#include "search/file_search_db_text_index.h"

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace zev::search_recent_order {

enum class Form { None, Index, Table };

// The complete form the store holds (the table when it holds both), or None.
Form form(sqlite3* db);

// SQL pieces that read the rows in the answer's order in a form. `ordered` holds the order's columns (the
// table as `r`, or file_index itself), whose `id`, `filter` (?1 is the LIKE pattern) and `order` are the
// row's id, its test and the answer's order; `from` adds file_index as `f` to it, whose columns are named with
// the prefix `f`. Without a form the same SQL reads file_index, which SQLite sorts (the plain query).
struct Reading {
    std::string ordered;
    std::string id;
    std::string filter;
    std::string order;
    std::string from;
    std::string f; // "f." or ""
};
const Reading& reading(Form form);

// The table is filled in steps of short write transactions, as the text index is, and a fill stopped at any
// point leaves a whole store and goes on from its last step (file_index_recent_build holds the ids yet to
// copy). begin_build starts one, or goes on with one under way; build_step copies up to `rows` more rows, the
// last step makes the table complete. The triggers are as they stay from the start: a row written meanwhile
// is in the table at once, and a step copying it again leaves it as it is. Both throw search_sql::SqliteError.
search_text_index::BuildPosition begin_build(sqlite3* db);
search_text_index::BuildPosition build_step(sqlite3* db, std::int64_t rows, search_text_index::BuildPosition position);

} // namespace zev::search_recent_order
