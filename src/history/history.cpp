#include "history/history.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "history/clip_row.hpp"
#include "history/paths.hpp"
#include "history/snapshot.hpp"
#include "history/sqlite_statement.hpp"
#include "util/clock.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace quendaro {
namespace {

void make_valid(std::string& text) {
  if (!is_valid_utf8(text)) text = utf8_lossy(text);
}

void make_valid(std::optional<std::string>& text) {
  if (text) make_valid(*text);
}

// Damaged files kept beside the store ("history.sqlite.damaged-<time>" with
// their -wal and -shm) hold old clips too.
void remove_damaged_copies(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::vector<std::filesystem::path> doomed;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir, ec)) {
    if (entry.path().filename().native().starts_with("history.sqlite.damaged-") && !entry.is_directory(ec))
      doomed.push_back(entry.path());
  }
  for (const auto& path : doomed) std::filesystem::remove(path, ec);
}

// A copy of `clip` for the list, its text and masked rendering cut, made
// without copying either whole; `clip` is left as it was.
Clip list_entry(Clip& clip) {
  std::string whole = std::move(clip.text);
  clip.text.assign(whole, 0, utf8_prefix_bytes(whole, kClipListTextChars));
  std::optional<std::string> whole_masked = std::move(clip.masked);
  if (whole_masked) clip.masked.emplace(*whole_masked, 0, utf8_prefix_bytes(*whole_masked, kClipListTextChars));
  Clip entry = clip;
  entry.truncated = entry.text.size() < whole.size();
  entry.masked_truncated = whole_masked && entry.masked->size() < whole_masked->size();
  clip.text = std::move(whole);
  clip.masked = std::move(whole_masked);
  return entry;
}

void remove_clip_files(const std::filesystem::path& images_dir, std::uint64_t id) {
  std::error_code ignored;
  std::filesystem::remove(image_path(images_dir, id), ignored);
  std::filesystem::remove(thumbnail_path(images_dir, id), ignored);
  std::filesystem::remove(link_image_path(images_dir, id), ignored);
}

}  // namespace

void make_clip_texts_valid(Clip& clip) {
  make_valid(clip.text);
  for (std::string& path : clip.file_paths) make_valid(path);
  make_valid(clip.source_app);
  make_valid(clip.source_bundle);
  make_valid(clip.masked);
  make_valid(clip.link_title);
  make_valid(clip.ocr_text);
}

std::uint64_t next_copied_at(const std::deque<Clip>& clips) {
  std::uint64_t now = unix_millis();
  if (clips.empty()) return now;
  return std::max(now, clips.front().copied_at + 1);
}

History::~History() { sqlite3_close(db_); }

void History::note_failure(Write purpose, int rc) {
  if (!logged_failures_.emplace(static_cast<int>(purpose), rc & 0xff).second) return;
  const char* what = "";
  switch (purpose) {
    case Write::insert: what = "a new clip was not saved"; break;
    case Write::copy_time: what = "a clip moved to the top kept its old place in the file"; break;
    case Write::enrichment: what = "recognised text or a link preview was not saved"; break;
    case Write::remove: what = "a deleted clip was not removed from the file"; break;
    case Write::clear: what = "clearing the history did not reach the file"; break;
    case Write::compact: what = "deleted or cleared clips may still be readable in the store's files"; break;
  }
  const char* reason = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  // Later failures of the same kind stay silent: a full disk fails every
  // copy, and one line says it.
  write_log_line(std::string("history.sqlite: ") + what + " (" + (reason ? reason : sqlite3_errstr(rc)) +
                 "); the history shown stays in use for this run");
}

bool History::run_write(Statement& statement, Write purpose) {
  if (statement.run()) return true;
  note_failure(purpose, statement.failure());
  return false;
}

Clip History::insert(Clip clip, const RichData& rich, std::uint64_t limit) {
  clip.rich = rich.rtf.has_value() || rich.html.has_value();
  make_clip_texts_valid(clip);
  // The HTML is handed back as text by read_html, so it is stored valid as
  // well; copied only when it needs mending.
  std::optional<std::string> mended_html;
  if (rich.html && !is_valid_utf8(*rich.html)) mended_html = utf8_lossy(*rich.html);
  const std::optional<std::string>& html = mended_html ? mended_html : rich.html;
  {
    // One hold from the copy time to the front of the list: released in
    // between, a concurrent insert or move could take the front first and
    // this clip would land on top with an older or equal time.
    std::lock_guard clips_lock(clips_mutex_);
    clip.copied_at = next_copied_at(clips_);
    bool saved = false;
    {
      std::lock_guard db_lock(db_mutex_);
      Statement insert(
          db_,
          "INSERT OR REPLACE INTO clips (id, kind, text, rtf, html, width, height, byte_size, "
          "file_paths, source_app, source_bundle, copied_at, masked, link_title, link_image, ocr_text, "
          "image_hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)");
      insert.bind_u64(1, clip.id);
      insert.bind_text(2, clip_kind_name(clip.kind));
      insert.bind_text(3, clip.text);
      insert.bind_opt_blob(4, rich.rtf);
      insert.bind_opt_text(5, html);
      insert.bind_opt_u64(6, clip.width);
      insert.bind_opt_u64(7, clip.height);
      insert.bind_opt_u64(8, clip.byte_size);
      insert.bind_text(9, file_paths_json(clip.file_paths));
      insert.bind_opt_text(10, clip.source_app);
      insert.bind_opt_text(11, clip.source_bundle);
      insert.bind_u64(12, clip.copied_at);
      insert.bind_opt_text(13, clip.masked);
      insert.bind_opt_text(14, clip.link_title);
      insert.bind_u64(15, clip.link_image ? 1 : 0);
      insert.bind_opt_text(16, clip.ocr_text);
      insert.bind_opt_u64(17, clip.image_hash);
      saved = run_write(insert, Write::insert);
    }
    clips_.push_front(list_entry(clip));
    if (!saved && clips_.front().truncated) unsaved_texts_.insert_or_assign(clip.id, clip.text);
  }
  trim(limit);
  return clip;
}

void History::move_to_top_locked(std::size_t index) {
  Clip clip = std::move(clips_[index]);
  clips_.erase(clips_.begin() + static_cast<std::ptrdiff_t>(index));
  std::uint64_t t = next_copied_at(clips_);
  {
    std::lock_guard lock(db_mutex_);
    Statement update(db_, "UPDATE clips SET copied_at = ?1 WHERE id = ?2");
    update.bind_u64(1, t);
    update.bind_u64(2, clip.id);
    run_write(update, Write::copy_time);
  }
  clip.copied_at = t;
  clips_.push_front(std::move(clip));
}

bool History::move_first_to_top(const std::function<bool(const Clip&)>& match) {
  std::lock_guard lock(clips_mutex_);
  for (std::size_t i = 0; i < clips_.size(); ++i) {
    if (match(clips_[i])) {
      move_to_top_locked(i);
      return true;
    }
  }
  return false;
}

// With clips_mutex_ held; takes db_mutex_ when `entry` was cut. The table
// is read only for a text of the same length that starts the same way.
bool History::whole_text_equals_locked(const Clip& entry, std::string_view text) {
  if (!entry.truncated) return entry.text == text;
  if (text.size() <= entry.text.size() || !text.starts_with(entry.text)) return false;
  if (auto it = unsaved_texts_.find(entry.id); it != unsaved_texts_.end()) return it->second == text;
  std::lock_guard lock(db_mutex_);
  ClipTextReader stored(db_);
  if (stored.open(entry.id) != SQLITE_OK || stored.size() != text.size()) return false;
  constexpr std::size_t kChunk = 1 << 20;
  std::string chunk;
  for (std::size_t at = entry.text.size(); at < text.size(); at += kChunk) {
    chunk.resize(std::min(kChunk, text.size() - at));
    if (stored.read(at, chunk) != SQLITE_OK || text.substr(at, chunk.size()) != chunk) return false;
  }
  return true;
}

bool History::move_text_to_top(std::string_view text) {
  std::lock_guard lock(clips_mutex_);
  for (std::size_t i = 0; i < clips_.size(); ++i) {
    if (clips_[i].kind == ClipKind::text && whole_text_equals_locked(clips_[i], text)) {
      move_to_top_locked(i);
      return true;
    }
  }
  return false;
}

// Takes db_mutex_ only.
std::optional<std::string> History::read_whole_text(std::uint64_t id) {
  std::lock_guard lock(db_mutex_);
  ClipTextReader stored(db_);
  if (stored.open(id) != SQLITE_OK) return std::nullopt;
  return stored.read_all();
}

std::optional<Clip> History::find(std::uint64_t id) {
  std::optional<Clip> found;
  {
    std::lock_guard lock(clips_mutex_);
    auto it = std::find_if(clips_.begin(), clips_.end(), [id](const Clip& c) { return c.id == id; });
    if (it == clips_.end()) return std::nullopt;
    found = *it;
    if (!found->truncated) return found;
    if (auto unsaved = unsaved_texts_.find(id); unsaved != unsaved_texts_.end()) {
      found->text = unsaved->second;
      found->truncated = false;
      return found;
    }
  }
  // Read with the list released: a long text takes a while, and the capture
  // loop must not wait for it. A text that cannot be read whole is not
  // handed out cut, as if it were the clip.
  auto whole = read_whole_text(id);
  if (!whole) return std::nullopt;
  found->text = std::move(*whole);
  found->truncated = false;
  return found;
}

std::vector<Clip> History::list_copy() {
  std::lock_guard lock(clips_mutex_);
  return {clips_.begin(), clips_.end()};
}

void History::trim(std::uint64_t limit) {
  std::lock_guard lock(clips_mutex_);
  trim_locked(limit);
}

// With clips_mutex_ held. Whether any clip was removed.
bool History::trim_locked(std::uint64_t limit) {
  if (clips_.size() <= limit) return false;
  const auto first_removed = clips_.begin() + static_cast<std::ptrdiff_t>(limit);
  std::vector<Clip> removed(std::make_move_iterator(first_removed), std::make_move_iterator(clips_.end()));
  clips_.erase(first_removed, clips_.end());
  delete_rows_and_files_locked(removed);
  return true;
}

void History::trim_to_lowered_limit(std::uint64_t limit) {
  std::lock_guard lock(clips_mutex_);
  if (!trim_locked(limit)) return;
  std::lock_guard db_lock(db_mutex_);
  empty_wal_locked(Write::compact);
}

// With clips_mutex_ held; takes db_mutex_.
void History::delete_rows_and_files_locked(std::span<const Clip> removed) {
  std::lock_guard lock(db_mutex_);
  Statement del(db_, "DELETE FROM clips WHERE id = ?1");
  for (const Clip& clip : removed) {
    unsaved_texts_.erase(clip.id);
    del.reset();
    del.bind_u64(1, clip.id);
    run_write(del, Write::remove);
    // Whatever the kind: a text clip can own a link preview image.
    remove_clip_files(images_dir, clip.id);
  }
}

// With db_mutex_ held. Secure delete zeroes what a DELETE frees, but the
// write-ahead log still holds the pages as they were before; a truncating
// checkpoint moves the cleaned pages into the main file and empties the log.
void History::empty_wal_locked(Write purpose) {
  Statement checkpoint(db_, "PRAGMA wal_checkpoint(TRUNCATE)");
  int rc = checkpoint.step();
  if (rc != SQLITE_ROW) {
    note_failure(purpose, rc);
  } else if (sqlite3_column_int(checkpoint.get(), 0) != 0) {
    // Another connection (a reader outside this program) kept the log in use.
    note_failure(purpose, SQLITE_BUSY);
  }
}

bool History::remove(std::uint64_t id) {
  std::lock_guard lock(clips_mutex_);
  auto it = std::find_if(clips_.begin(), clips_.end(), [id](const Clip& c) { return c.id == id; });
  if (it == clips_.end()) return false;
  Clip removed = std::move(*it);
  clips_.erase(it);
  delete_rows_and_files_locked(std::span<const Clip>(&removed, 1));
  std::lock_guard db_lock(db_mutex_);
  empty_wal_locked(Write::compact);
  return true;
}

void History::clear() {
  // Both locks for the whole clear, so a clip captured meanwhile is either
  // cleared with the rest or inserted after it, never half of each.
  std::lock_guard clips_lock(clips_mutex_);
  std::unordered_set<std::uint64_t> ids;
  for (const Clip& clip : clips_) ids.insert(clip.id);
  clips_.clear();
  unsaved_texts_.clear();

  std::lock_guard db_lock(db_mutex_);
  // Rows beyond the loaded limit go too, and so do their image files.
  {
    Statement rows(db_, "SELECT id FROM clips");
    int rc = SQLITE_ROW;
    while ((rc = rows.step()) == SQLITE_ROW)
      ids.insert(static_cast<std::uint64_t>(sqlite3_column_int64(rows.get(), 0)));
    if (rc != SQLITE_DONE) note_failure(Write::clear, rc);
  }

  Statement del(db_, "DELETE FROM clips");
  if (run_write(del, Write::clear)) {
    // A store written before secure delete was on may keep cleared texts in
    // its free pages; with the table empty, rebuilding the file costs little
    // and leaves no free page behind.
    Statement vacuum(db_, "VACUUM");
    run_write(vacuum, Write::compact);
    empty_wal_locked(Write::compact);
  }
  // Files of clips no row names go too (left by a clear that was cut short,
  // or by rows that could not be read from a damaged file), but not those of
  // ids taken in this run: an image being saved right now is inserted after
  // the clear. An id is taken before its file is written, so a file whose id
  // is not taken yet when it is seen is no clip's of this run.
  const std::uint64_t first_taken = first_id_of_run_;
  remove_clip_files_where(
      images_dir, [&](std::uint64_t id) { return ids.contains(id) || id < first_taken || id >= next_id_.load(); });
  remove_damaged_copies(images_dir.parent_path());
}

std::optional<std::string> History::read_html(std::uint64_t id) {
  std::lock_guard lock(db_mutex_);
  Statement query(db_, "SELECT html FROM clips WHERE id = ?1");
  query.bind_u64(1, id);
  if (query.step() != SQLITE_ROW) return std::nullopt;
  if (sqlite3_column_type(query.get(), 0) == SQLITE_NULL) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 0));
  return std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(query.get(), 0)));
}

void History::update_enrichment(std::uint64_t id, const std::function<void(Clip&)>& change) {
  std::lock_guard clips_lock(clips_mutex_);
  for (Clip& clip : clips_) {
    if (clip.id != id) continue;
    change(clip);
    make_clip_texts_valid(clip);
    std::lock_guard db_lock(db_mutex_);
    Statement update(db_, "UPDATE clips SET link_title = ?1, link_image = ?2, ocr_text = ?3 WHERE id = ?4");
    update.bind_opt_text(1, clip.link_title);
    update.bind_u64(2, clip.link_image ? 1 : 0);
    update.bind_opt_text(3, clip.ocr_text);
    update.bind_u64(4, clip.id);
    run_write(update, Write::enrichment);
    return;
  }
}

std::vector<std::string> History::take_open_notices() {
  std::lock_guard lock(db_mutex_);
  return std::exchange(open_notices_, {});
}

Clip insert_clip(History& history, Clip clip, const RichData& rich, std::uint64_t limit) {
  return history.insert(std::move(clip), rich, limit);
}

void promote_clip(History& history, std::uint64_t id, const EmitFn& emit) {
  history.move_first_to_top([id](const Clip& clip) { return clip.id == id; });
  emit_history(history, emit);
}

std::optional<Clip> find_clip(History& history, std::uint64_t id) { return history.find(id); }

void trim_history(History& history, std::uint64_t limit) { history.trim(limit); }

void trim_history_to_lowered_limit(History& history, std::uint64_t limit) { history.trim_to_lowered_limit(limit); }

std::optional<std::string> read_clip_html(History& history, std::uint64_t id) { return history.read_html(id); }

void update_clip_enrichment(History& history, std::uint64_t id, const std::function<void(Clip&)>& change) {
  history.update_enrichment(id, change);
}

}  // namespace quendaro
