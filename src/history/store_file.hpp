#pragma once

// The store's file as SQLite sees it: its schema, connections to it and what
// an SQLite error says about it. Shared by the normal open and the salvage.

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace quendaro {

inline constexpr const char* kSchema =
    "PRAGMA journal_mode = WAL;"
    "CREATE TABLE IF NOT EXISTS clips ("
    "id INTEGER PRIMARY KEY, kind TEXT NOT NULL, text TEXT NOT NULL, rtf BLOB, html TEXT, width INTEGER, "
    "height INTEGER, byte_size INTEGER, file_paths TEXT, source_app TEXT, source_bundle TEXT, "
    "copied_at INTEGER NOT NULL, masked TEXT, link_title TEXT, link_image INTEGER NOT NULL DEFAULT 0, "
    "ocr_text TEXT, image_hash INTEGER);"
    "CREATE INDEX IF NOT EXISTS clips_copied_at ON clips(copied_at DESC);";

// The files SQLite keeps beside a database, which belong to it alone.
inline constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};

inline constexpr const char* kAllColumns =
    "id, kind, text, rtf, html, width, height, byte_size, file_paths, source_app, source_bundle, copied_at, "
    "masked, link_title, link_image, ocr_text, image_hash";
inline constexpr int kColumnCount = 17;

// An SQLite failure: the code decides whether the file is damaged.
struct DbError {
  int code = SQLITE_OK;
  std::string text;
};

DbError db_error(sqlite3* db, int rc);

// Whether an SQLite result code says the file's content is at fault: the
// file is damaged, as far as this program can use it.
bool is_damage(int rc);

// A connection owned until released.
struct Connection {
  sqlite3* db = nullptr;
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { sqlite3_close(db); }
  sqlite3* release() { return std::exchange(db, nullptr); }
};

std::optional<DbError> connect_db(Connection& c, const std::filesystem::path& file, int mode_flags);
std::optional<DbError> exec_sql(sqlite3* db, const char* sql);
// The store's own connection: deleted content is overwritten with zeros, so
// a deleted or cleared clip does not live on in free space of the file.
std::optional<DbError> connect_store(Connection& c, const std::filesystem::path& file);

}  // namespace quendaro
