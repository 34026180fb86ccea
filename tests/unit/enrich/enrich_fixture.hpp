#pragma once
// A store in a temp folder, an event recorder and a private environment for
// the enrichment tests.
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/history.hpp"
#include "history/image.hpp"
#include "history/image_store.hpp"
#include "history/snapshot.hpp"
#include "support/temp_dir.hpp"

namespace quendaro::testing {

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Writes an executable shell script. It finds the system's tools itself,
// whatever PATH the test gave the program.
inline void write_script(const std::filesystem::path& path, const std::string& body) {
  write_bytes(path, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
}

// Every "clipboard-updated" payload sent.
class EventLog {
 public:
  EmitFn emitter() {
    return [this](std::string_view name, std::string payload) {
      std::lock_guard lock(mutex_);
      if (name == "clipboard-updated") payloads_.push_back(std::move(payload));
    };
  }
  std::vector<std::string> payloads() {
    std::lock_guard lock(mutex_);
    return payloads_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> payloads_;
};

// A 2x2 image whose pixels depend on `seed`, so different seeds never collide.
inline RgbaImage seeded_image(std::uint8_t seed) {
  RgbaImage image{2, 2, {}};
  for (std::uint8_t i = 0; i < 16; ++i) image.pixels.push_back(static_cast<std::uint8_t>(seed * 31 + i * 7));
  return image;
}

inline std::string png_bytes(const RgbaImage& image, const std::filesystem::path& scratch) {
  EXPECT_TRUE(save_png(image, scratch));
  return read_bytes(scratch);
}

// The ocr_text column of a row: none for NULL or a missing row.
inline std::optional<std::string> stored_ocr_text(const std::filesystem::path& database, std::uint64_t id) {
  sqlite3* db = nullptr;
  std::optional<std::string> text;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT ocr_text FROM clips WHERE id = ?1", -1, &stmt, nullptr);
    sqlite3_bind_int64(stmt, 1, static_cast<sqlite3_int64>(id));
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL)
      text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return text;
}

inline std::vector<Clip> clips_of(History& history) { return history_snapshot(history); }

}  // namespace quendaro::testing
