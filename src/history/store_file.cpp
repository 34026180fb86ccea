#include "history/store_file.hpp"

namespace quendaro {

DbError db_error(sqlite3* db, int rc) {
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return DbError{rc, message ? message : sqlite3_errstr(rc)};
}

bool is_damage(int rc) {
  switch (rc & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    // What else SQLite answers when the file's own bytes are at fault: a
    // format number or a table text it cannot take, a value that is not of
    // its column's kind. A lock, a lacking right, an I/O error or a full
    // disk answer otherwise: the file is not moved aside for those.
    case SQLITE_ERROR:
    case SQLITE_SCHEMA:
    case SQLITE_MISMATCH:
    case SQLITE_FORMAT:
    case SQLITE_TOOBIG: return true;
    default: return false;
  }
}

std::optional<DbError> connect_db(Connection& c, const std::filesystem::path& file, int mode_flags) {
  int rc = sqlite3_open_v2(file.c_str(), &c.db, mode_flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    DbError err = db_error(c.db, rc);
    sqlite3_close(c.db);
    c.db = nullptr;
    return err;
  }
  sqlite3_extended_result_codes(c.db, 1);
  sqlite3_busy_timeout(c.db, 5000);
  return std::nullopt;
}

std::optional<DbError> exec_sql(sqlite3* db, const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return std::nullopt;
  DbError err{rc, message ? message : sqlite3_errstr(rc)};
  sqlite3_free(message);
  return err;
}

std::optional<DbError> connect_store(Connection& c, const std::filesystem::path& file) {
  if (auto err = connect_db(c, file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) return err;
  return exec_sql(c.db, "PRAGMA secure_delete = ON;");
}

}  // namespace quendaro
