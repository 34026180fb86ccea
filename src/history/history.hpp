#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "history/clip.hpp"
#include "util/events.hpp"
#include "util/expected.hpp"

struct sqlite3;

namespace quendaro {

class History;
class Statement;

// Opens the store in `data_dir`: creates the data folder (mode 0700 when
// new), "images" and "icons"; opens history.sqlite (WAL, secure delete, busy
// timeout 5000 ms), creates the schema, loads the newest `history_limit` rows
// (unreadable rows skipped, never deleted) and computes the next id over the
// whole table. A damaged file is kept beside the store under a name with the
// time in it and a new file takes the rows that could still be read; the
// store then says so in `take_open_notices`. Errors carry the failing layer's
// text.
Expected<std::unique_ptr<History>> open_history(const std::filesystem::path& data_dir, std::uint64_t history_limit);

// The clip store: the in-memory list (the only source for the UI) mirrored in
// the table "clips" of history.sqlite. The list holds each text and each
// masked rendering cut to kClipListTextChars, so copying it costs the same
// whatever the texts' length; whole texts are read from the table when one
// clip needs them, and whole renderings stay there.
// Shared by every thread; every operation takes the locks it needs itself.
//
// Lock order: the list's lock before the connection's, never the reverse. No
// store lock is held while "clipboard-updated" is sent.
//
// A failed database write never fails an operation: the list stays
// authoritative for the run, and each kind of failure is logged once.
class History {
 public:
  // Set when the store opens, read-only afterwards.
  std::filesystem::path images_dir;
  std::filesystem::path icons_dir;

  History(const History&) = delete;
  History& operator=(const History&) = delete;
  ~History();

  // Takes a new clip id (ids are never reused within a run).
  std::uint64_t take_id() { return next_id_.fetch_add(1); }
  // The id the next take_id will give.
  std::uint64_t next_id() const { return next_id_.load(); }

  // Inserts a new clip (its id already taken) at the front with a fresh
  // copied_at and valid UTF-8 texts (its HTML too), writes its row and trims
  // to `limit`. Returns the clip as stored, its text and masked rendering whole.
  Clip insert(Clip clip, const RichData& rich, std::uint64_t limit);

  // Moves the first clip (from the front) that `match` accepts to the top
  // with a new copied_at, keeping every other field. Whether one was found.
  // `match` runs with the list's lock held and must not call the store; it
  // sees the list's copies, texts and masked renderings cut.
  bool move_first_to_top(const std::function<bool(const Clip&)>& match);

  // Moves the first text clip whose whole text equals `text` to the top, as
  // move_first_to_top does. Whether one was found.
  bool move_text_to_top(std::string_view text);

  // A copy of the first clip with `id`, its text whole, or nothing (also when
  // a cut text cannot be read whole from the store). Its masked rendering is
  // the list's: no reader needs a huge one whole, and reading it would double
  // what a paste or the preview's text reads.
  std::optional<Clip> find(std::uint64_t id);

  // Copies of the whole list, newest first, texts and masked renderings cut.
  std::vector<Clip> list_copy();

  // Removes the clips beyond `limit` with their rows and image files.
  void trim(std::uint64_t limit);

  // The same, for a lowered history size: then, as after a delete, nothing of
  // the removed clips stays in any file of the store.
  void trim_to_lowered_limit(std::uint64_t limit);

  // Removes the first clip with `id`, its row (securely: nothing of it stays
  // in any file of the store) and its image files. Whether it was found.
  bool remove(std::uint64_t id);

  // Removes every clip: the list, every row of the table (also rows beyond
  // the loaded limit) with their image files, every trace of them in the
  // store's files, the files of the images folder that belong to no row
  // (ids of earlier runs), and the damaged files kept beside the store.
  void clear();

  // The HTML alternative stored for a text clip, or nothing (also on errors).
  std::optional<std::string> read_html(std::uint64_t id);

  // Applies `change` to the clip with `id` when it is still in the list and
  // rewrites link_title, link_image and ocr_text of its row from that copy.
  void update_enrichment(std::uint64_t id, const std::function<void(Clip&)>& change);

  // Lines for the log about how the store was opened (a damaged file kept),
  // handed over once: the log may not be open yet while the store opens.
  std::vector<std::string> take_open_notices();

 private:
  friend Expected<std::unique_ptr<History>> open_history(const std::filesystem::path&, std::uint64_t);
  friend struct HistoryTestAccess;

  // What a write was for; each failing (purpose, SQLite error) pair is logged once.
  enum class Write { insert, copy_time, enrichment, remove, clear, compact };

  History() = default;

  void move_to_top_locked(std::size_t index);
  bool trim_locked(std::uint64_t limit);
  bool whole_text_equals_locked(const Clip& entry, std::string_view text);
  std::optional<std::string> read_whole_text(std::uint64_t id);
  void delete_rows_and_files_locked(std::span<const Clip> removed);
  bool run_write(Statement& statement, Write purpose);
  void note_failure(Write purpose, int rc);
  void empty_wal_locked(Write purpose);

  std::mutex clips_mutex_;  // guards clips_ and unsaved_texts_
  std::deque<Clip> clips_;  // newest first, texts and masked renderings cut
  // Whole texts of cut clips whose row could not be written: the list stays
  // authoritative for the run, so they are kept here instead.
  std::unordered_map<std::uint64_t, std::string> unsaved_texts_;

  std::mutex db_mutex_;    // guards db_ and logged_failures_
  sqlite3* db_ = nullptr;  // null only when no store could be opened
  std::set<std::pair<int, int>> logged_failures_;

  std::atomic<std::uint64_t> next_id_{0};
  std::uint64_t first_id_of_run_ = 0;  // next_id_ when the store opened
  std::vector<std::string> open_notices_;
};

// Replaces ill-formed UTF-8 in every text of the clip by U+FFFD. The store
// applies it to everything that enters the list, so readers can rely on
// valid UTF-8.
void make_clip_texts_valid(Clip& clip);

// The copy time for a clip put at the front of `clips`: the larger of now
// (ms) and the front clip's time + 1.
std::uint64_t next_copied_at(const std::deque<Clip>& clips);

// The store's operations under the names the rest of the program calls them.
Clip insert_clip(History& history, Clip clip, const RichData& rich, std::uint64_t limit);
// Moves the clip with `id` (when in the list) to the top, then sends the
// history in every case.
void promote_clip(History& history, std::uint64_t id, const EmitFn& emit);
std::optional<Clip> find_clip(History& history, std::uint64_t id);
void trim_history(History& history, std::uint64_t limit);
void trim_history_to_lowered_limit(History& history, std::uint64_t limit);
std::optional<std::string> read_clip_html(History& history, std::uint64_t id);
void update_clip_enrichment(History& history, std::uint64_t id, const std::function<void(Clip&)>& change);

}  // namespace quendaro
