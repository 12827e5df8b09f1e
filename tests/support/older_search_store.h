#pragma once

namespace zev::test {

// The search store as builds before the search's recent order and text index left it: the scan runs, the
// file rows and their four indexes, and one scan run (id 1) that the rows of a fixture belong to.
inline constexpr const char* kOlderSearchStoreSchema
    = "CREATE TABLE scan_tasks (id INTEGER PRIMARY KEY AUTOINCREMENT, scan_dir TEXT NOT NULL, scan_time TEXT NOT "
      "NULL DEFAULT (datetime('now','localtime')), total_files INTEGER DEFAULT 0, analyzed_files INTEGER DEFAULT 0, "
      "status TEXT DEFAULT 'running'); "
      "CREATE TABLE file_index (id INTEGER PRIMARY KEY AUTOINCREMENT, scan_task_id INTEGER, file_path TEXT NOT NULL, "
      "file_name TEXT NOT NULL, file_ext TEXT, file_size INTEGER DEFAULT 0, summary TEXT, keywords TEXT, ai_analyzed "
      "INTEGER DEFAULT 0, created_time TEXT, indexed_time TEXT NOT NULL DEFAULT (datetime('now','localtime')), "
      "FOREIGN KEY (scan_task_id) REFERENCES scan_tasks(id)); "
      "CREATE INDEX idx_file_name ON file_index(file_name); CREATE INDEX idx_keywords ON file_index(keywords); "
      "CREATE INDEX idx_file_path ON file_index(file_path); CREATE INDEX idx_scan_task ON file_index(scan_task_id); "
      "INSERT INTO scan_tasks (scan_dir, total_files, status) VALUES ('/data', 0, 'completed'); ";

} // namespace zev::test
