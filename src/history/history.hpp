#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "history/clip.hpp"
#include "util/events.hpp"
#include "util/expected.hpp"

struct sqlite3;

namespace quendaro {

// The clip store: the in-memory list (the only source for the UI) mirrored in
// the table "clips" of history.sqlite. Shared by every thread.
//
// Lock order: clips_mutex before db_mutex, never the reverse. No store lock
// is held while "clipboard-updated" is sent.
struct History {
  std::filesystem::path images_dir;
  std::filesystem::path icons_dir;

  std::mutex clips_mutex;  // guards `clips`
  std::deque<Clip> clips;  // newest first

  std::mutex db_mutex;     // guards `db`
  sqlite3* db = nullptr;   // null only when the file could not be opened at all

  std::atomic<std::uint64_t> next_id{0};

  // Takes a new clip id (ids are never reused within a run).
  std::uint64_t take_id() { return next_id.fetch_add(1); }

  History() = default;
  History(const History&) = delete;
  History& operator=(const History&) = delete;
  ~History();
};

// Opens the store in `data_dir`: creates the data folder (mode 0700 when
// new), "images" and "icons"; opens history.sqlite (WAL, busy timeout
// 5000 ms), creates the schema, loads the newest `history_limit` rows
// (unreadable rows skipped, never deleted) and computes the next id over the
// whole table. A damaged file is opened read-only with the rows that can be
// read and is never written. Errors carry the failing layer's text.
Expected<std::unique_ptr<History>> open_history(const std::filesystem::path& data_dir, std::uint64_t history_limit);

// Replaces ill-formed UTF-8 in every text of the clip by U+FFFD. The store
// applies it to everything that enters the list, so readers can rely on
// valid UTF-8.
void make_clip_texts_valid(Clip& clip);

// The copy time for a clip put at the front: the larger of now (ms) and the
// front clip's time + 1. Call with clips_mutex held.
std::uint64_t next_copied_at(const std::deque<Clip>& clips);

// Inserts a new clip (its id already taken) at the front with a fresh
// copied_at and valid UTF-8 texts, writes its row (errors ignored) and trims to `limit`. Returns the
// clip as stored.
Clip insert_clip(History& history, Clip clip, const RichData& rich, std::uint64_t limit);

// Moves the clip at `index` to the front with a new copied_at and updates its
// row. The caller holds clips_mutex.
void move_clip_to_top(History& history, std::size_t index);

// Moves the clip with `id` (when in the list) to the top, then sends the
// history in every case.
void promote_clip(History& history, std::uint64_t id, const EmitFn& emit);

// A copy of the first clip with `id`, or nothing.
std::optional<Clip> find_clip(History& history, std::uint64_t id);

// Removes the clips beyond `limit` with their rows and image files.
void trim_history(History& history, std::uint64_t limit);

// Deletes the rows and the three image files of clips already removed from
// the list. Failures are ignored.
void delete_clips(History& history, std::span<const Clip> removed);

// The HTML alternative stored for a text clip, or nothing (also on errors).
std::optional<std::string> read_clip_html(History& history, std::uint64_t id);

// Applies `change` to the enrichment fields (link_title, link_image,
// ocr_text) of the clip with `id` when it is still in the list, and rewrites
// those three columns of its row from the list's copy.
void update_clip_enrichment(History& history, std::uint64_t id, const std::function<void(Clip&)>& change);

}  // namespace quendaro
