/*
 * Runs a capture loop over a fresh history store in a temporary folder, with helpers for the tests
 * that drive it. CaptureHarness opens the store when it is built, and `context()` hands the loop
 * callbacks that record events, preview requests and foreign focus. Those callbacks also read the
 * settings under the harness's one mutex, so a test can change settings or read counts while the
 * loop runs. `read_row` checks what was stored through a read-only connection of its own.
 * `copy_to_stored_ms` times a copy by polling `clips()`, and ActiveTestWindow starts the test
 * window program and activates its window.
 */
#pragma once
// A capture loop over a fresh store in a temp folder, for the desktop tests
// and the capture benchmark.
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/capture_loop.hpp"
#include "capture/clipboard_writers.hpp"
#include "history/history.hpp"
#include "support/temp_dir.hpp"
#include "support/x11_test_support.hpp"
#include "x11/clipboard.hpp"

namespace quendaro::testing {

// One row of history.sqlite, read through a connection of its own.
struct StoredRow {
  std::string kind, text, file_paths;
  std::optional<std::string> html, source_app, source_bundle, masked;
  std::uint64_t copied_at = 0;
};

// Gives nothing when the file cannot be opened or no clip has the id. A NULL kind, text or
// file_paths becomes an empty string, while the other text columns stay empty optionals.
inline std::optional<StoredRow> read_row(const std::filesystem::path& database, std::uint64_t id) {
  sqlite3* db = nullptr;
  std::optional<StoredRow> row;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT kind, text, html, file_paths, source_app, source_bundle, masked, copied_at "
                       "FROM clips WHERE id = ?1",
                       -1, &stmt, nullptr);
    sqlite3_bind_int64(stmt, 1, static_cast<sqlite3_int64>(id));
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      auto text = [&](int i) -> std::optional<std::string> {
        if (sqlite3_column_type(stmt, i) == SQLITE_NULL) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
      };
      // The column indexes follow StoredRow's field order, not the SELECT's: file_paths (3) comes
      // before html (2).
      row = StoredRow{text(0).value_or(""),
                      text(1).value_or(""),
                      text(3).value_or(""),
                      text(2),
                      text(4),
                      text(5),
                      text(6),
                      static_cast<std::uint64_t>(sqlite3_column_int64(stmt, 7))};
    }
    sqlite3_finalize(stmt);
  }
  // The handle is closed even when the open failed, because SQLite can hand one back then.
  sqlite3_close(db);
  return row;
}

class CaptureHarness {
 public:
  CaptureHarness() {
    // If the store cannot be opened, `history_` stays null. `history()`, `context()` and `clips()`
    // dereference it, so callers check `ready()` first.
    auto opened = open_history(dir_.path(), 1000);
    if (opened) history_ = std::move(*opened);
  }

  bool ready() const { return history_ != nullptr; }
  History& history() { return *history_; }
  std::filesystem::path database() const { return dir_.path() / "history.sqlite"; }
  std::filesystem::path icons_dir() const { return dir_.path() / "icons"; }
  std::filesystem::path images_dir() const { return dir_.path() / "images"; }
  SelfWrittenChange& self_written() { return self_written_; }

  void set_capture_images(bool on) {
    std::lock_guard lock(mutex_);
    settings_.captureImages = on;
  }
  void set_copy_screenshots(bool on) {
    std::lock_guard lock(mutex_);
    settings_.copyScreenshots = on;
  }
  void set_link_previews(bool on) {
    std::lock_guard lock(mutex_);
    settings_.linkPreviews = on;
  }
  int events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::uint64_t> previews() {
    std::lock_guard lock(mutex_);
    return previews_;
  }
  std::optional<Focus> foreign_window() {
    std::lock_guard lock(mutex_);
    return foreign_;
  }

  // The callbacks capture `this`, so the harness must outlive the context and the loop that uses
  // it. Of the events, only "clipboard-updated" is counted.
  CaptureContext context() {
    AfterStoreHooks hooks;
    hooks.settings = [this] {
      std::lock_guard lock(mutex_);
      return settings_;
    };
    hooks.start_text_recognition = [](std::filesystem::path, std::uint64_t) {};
    hooks.start_link_preview = [this](std::uint64_t id, std::string) {
      std::lock_guard lock(mutex_);
      previews_.push_back(id);
    };
    return CaptureContext{*history_,
                          [this](std::string_view event, std::string) {
                            std::lock_guard lock(mutex_);
                            if (event == "clipboard-updated") ++events_;
                          },
                          std::move(hooks), self_written_,
                          [this](Focus focus) {
                            std::lock_guard lock(mutex_);
                            foreign_ = focus;
                          }};
  }

  std::vector<Clip> clips() { return history_->list_copy(); }

 private:
  TempDir dir_;
  std::unique_ptr<History> history_;
  SelfWrittenChange self_written_;
  std::mutex mutex_;
  Settings settings_;
  int events_ = 0;
  std::vector<std::uint64_t> previews_;
  std::optional<Focus> foreign_;
};

// The watcher subscribes asynchronously after the first counter read:
// writes until it has counted one of the program's own writes.
inline bool watcher_counts_own_writes() {
  const std::uint64_t start = clipboard_change_count();
  return wait_until([&] {
    // Writes again on each poll, because a write made before the subscription goes uncounted.
    write_clipboard("warm-up");
    return clipboard_change_count() != start;
  });
}

// Copies `text` as another application and waits (at most 5 s) until it is
// the newest clip: the milliseconds from the copy to the stored clip, or
// nothing when it never arrived.
inline std::optional<double> copy_to_stored_ms(CaptureHarness& harness, ClipboardHandle& other_application,
                                               const std::string& text) {
  // The clock starts before the copy, so the time includes setting the contents.
  const auto start = std::chrono::steady_clock::now();
  other_application.set_contents({{"UTF8_STRING", text}});
  const bool landed = wait_until(
      [&] {
        const auto clips = harness.clips();
        // Only the newest clip is checked. If `text` was already the newest clip, this reports it
        // as landed at once.
        return !clips.empty() && clips.front().text == text;
      },
      std::chrono::seconds(5));
  if (!landed) return std::nullopt;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A window of our own test peer, made active.
class ActiveTestWindow {
 public:
  explicit ActiveTestWindow(std::vector<std::string> options) : peer_(with_program(std::move(options))) {
    auto line = peer_.read_line(std::chrono::seconds(5));
    // When the peer's first line is missing or is not "window <id>", the window id stays 0 and
    // `active()` stays false.
    if (!line || line->rfind("window ", 0) != 0) return;
    // `substr(7)` skips the "window " prefix. `stoul` throws if no number follows it.
    window_ = static_cast<std::uint32_t>(std::stoul(line->substr(7)));
    active_ = activate();
  }
  bool active() const { return active_; }
  // Makes the window the active one (again).
  bool activate() {
    peer_.write_stdin("activate\n");
    auto answer = peer_.read_line(std::chrono::seconds(5));
    // Any answer other than "active", or no answer within 5 s, counts as failure.
    return answer && *answer == "active";
  }
  std::uint32_t window() const { return window_; }

 private:
  static std::vector<std::string> with_program(std::vector<std::string> options) {
    // The test window program goes first, as the peer's command to run, ahead of its options.
    options.insert(options.begin(), QUENDARO_TEST_WINDOW);
    return options;
  }
  PeerProcess peer_;
  std::uint32_t window_ = 0;
  bool active_ = false;
};

}  // namespace quendaro::testing
