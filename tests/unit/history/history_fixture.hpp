#pragma once
#include <sqlite3.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/history.hpp"
#include "support/temp_dir.hpp"

namespace quendaro {

// The store's insides, for the few tests that must look at the connection or
// set a clip's time directly.
struct HistoryTestAccess {
  static sqlite3* db(History& h) { return h.db_; }
  static void set_front_copied_at(History& h, std::uint64_t t) {
    std::lock_guard lock(h.clips_mutex_);
    h.clips_.front().copied_at = t;
  }
};

}  // namespace quendaro

namespace quendaro::testing {

// A second connection to a store's file, for looking at what was written.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& file) { sqlite3_open(file.c_str(), &db_); }
  ~RawDb() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << "\n"
                                                                                   << sql;
  }
  // The first column of the first row as text ("" for none).
  std::string scalar(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt, 0);
      out = text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    sqlite3_finalize(stmt);
    return out;
  }
  sqlite3* get() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

inline std::unique_ptr<History> open_or_fail(const std::filesystem::path& dir, std::uint64_t limit) {
  auto opened = open_history(dir, limit);
  EXPECT_TRUE(opened) << (opened ? "" : opened.error());
  return opened ? std::move(*opened) : nullptr;
}

inline Clip text_clip(History& h, std::string text) {
  Clip clip;
  clip.id = h.take_id();
  clip.text = std::move(text);
  return clip;
}

// `s` written `n` times.
inline std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

inline std::vector<std::uint64_t> ids_of(History& h) {
  std::vector<std::uint64_t> ids;
  for (const Clip& clip : h.list_copy()) ids.push_back(clip.id);
  return ids;
}

}  // namespace quendaro::testing
