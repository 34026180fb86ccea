#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quendaro {

// A prepared statement that finalizes itself. Binding helpers write unsigned
// 64-bit values as signed with the same bits.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) {
    if (db != nullptr) rc_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr && rc_ == SQLITE_OK; }
  int rc() const { return rc_; }
  sqlite3_stmt* get() const { return stmt_; }

  void bind_u64(int index, std::uint64_t value) { sqlite3_bind_int64(stmt_, index, static_cast<sqlite3_int64>(value)); }
  void bind_opt_u64(int index, std::optional<std::uint64_t> value) {
    if (value)
      bind_u64(index, *value);
    else
      sqlite3_bind_null(stmt_, index);
  }
  void bind_text(int index, std::string_view value) {
    sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  void bind_opt_text(int index, const std::optional<std::string>& value) {
    if (value)
      bind_text(index, *value);
    else
      sqlite3_bind_null(stmt_, index);
  }
  void bind_opt_blob(int index, const std::optional<std::string>& value) {
    if (value)
      sqlite3_bind_blob64(stmt_, index, value->data(), value->size(), SQLITE_TRANSIENT);
    else
      sqlite3_bind_null(stmt_, index);
  }

  void bind_i64(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  // Binds a value read from another statement's row, whatever its type.
  void bind_value(int index, const sqlite3_value* value) { sqlite3_bind_value(stmt_, index, value); }

  // Runs a statement to its end; false on any error (see failure()).
  bool run() {
    if (!ok()) return false;
    int rc = sqlite3_step(stmt_);
    bool done = rc == SQLITE_DONE || rc == SQLITE_ROW;
    sqlite3_reset(stmt_);
    if (!done) failed_rc_ = rc;
    return done;
  }

  // The code of the last failure: preparing, or the last failed run().
  int failure() const { return ok() ? failed_rc_ : rc_; }

  // The next row: SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return ok() ? sqlite3_step(stmt_) : rc_; }

  // Makes the statement ready to run again with new bindings.
  void reset() {
    if (stmt_ == nullptr) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_ERROR;
  int failed_rc_ = SQLITE_OK;
};

}  // namespace quendaro
