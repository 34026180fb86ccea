#include "history/history.hpp"

#include <sqlite3.h>

#include <vector>

#include "history/clip_row.hpp"
#include "history/paths.hpp"
#include "history/snapshot.hpp"
#include "history/sqlite_statement.hpp"
#include "util/clock.hpp"
#include "util/utf8.hpp"

namespace quendaro {
namespace {

void write_clip_row(sqlite3* db, const Clip& clip, const RichData& rich) {
  Statement insert(db,
                   "INSERT OR REPLACE INTO clips (id, kind, text, rtf, html, width, height, byte_size, file_paths, "
                   "source_app, source_bundle, copied_at, masked, link_title, link_image, ocr_text, image_hash) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)");
  if (!insert.ok()) return;
  insert.bind_u64(1, clip.id);
  insert.bind_text(2, clip_kind_name(clip.kind));
  insert.bind_text(3, clip.text);
  insert.bind_opt_blob(4, rich.rtf);
  insert.bind_opt_text(5, rich.html);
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
  insert.run();  // a failed write leaves the list authoritative for this run
}

void make_valid(std::string& text) {
  if (!is_valid_utf8(text)) text = utf8_lossy(text);
}

void make_valid(std::optional<std::string>& text) {
  if (text) make_valid(*text);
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

Clip insert_clip(History& history, Clip clip, const RichData& rich, std::uint64_t limit) {
  clip.rich = rich.rtf.has_value() || rich.html.has_value();
  make_clip_texts_valid(clip);
  {
    // One hold from the copy time to the front of the list: released in
    // between, a concurrent insert or move could take the front first and
    // this clip would land on top with an older or equal time.
    std::lock_guard clips_lock(history.clips_mutex);
    clip.copied_at = next_copied_at(history.clips);
    {
      std::lock_guard db_lock(history.db_mutex);
      write_clip_row(history.db, clip, rich);
    }
    history.clips.push_front(clip);
  }
  trim_history(history, limit);
  return clip;
}

void move_clip_to_top(History& history, std::size_t index) {
  auto& clips = history.clips;
  Clip clip = std::move(clips[index]);
  clips.erase(clips.begin() + static_cast<std::ptrdiff_t>(index));
  std::uint64_t t = next_copied_at(clips);
  {
    std::lock_guard lock(history.db_mutex);
    Statement update(history.db, "UPDATE clips SET copied_at = ?1 WHERE id = ?2");
    if (update.ok()) {
      update.bind_u64(1, t);
      update.bind_u64(2, clip.id);
      update.run();
    }
  }
  clip.copied_at = t;
  clips.push_front(std::move(clip));
}

void promote_clip(History& history, std::uint64_t id, const EmitFn& emit) {
  {
    std::lock_guard lock(history.clips_mutex);
    for (std::size_t i = 0; i < history.clips.size(); ++i) {
      if (history.clips[i].id == id) {
        move_clip_to_top(history, i);
        break;
      }
    }
  }
  emit_history(history, emit);
}

std::optional<Clip> find_clip(History& history, std::uint64_t id) {
  std::lock_guard lock(history.clips_mutex);
  for (const Clip& clip : history.clips) {
    if (clip.id == id) return clip;
  }
  return std::nullopt;
}

void trim_history(History& history, std::uint64_t limit) {
  std::lock_guard lock(history.clips_mutex);
  auto& clips = history.clips;
  if (clips.size() <= limit) return;
  std::vector<Clip> removed(std::make_move_iterator(clips.begin() + static_cast<std::ptrdiff_t>(limit)),
                            std::make_move_iterator(clips.end()));
  clips.erase(clips.begin() + static_cast<std::ptrdiff_t>(limit), clips.end());
  delete_clips(history, removed);
}

void delete_clips(History& history, std::span<const Clip> removed) {
  std::lock_guard lock(history.db_mutex);
  for (const Clip& clip : removed) {
    Statement del(history.db, "DELETE FROM clips WHERE id = ?1");
    if (del.ok()) {
      del.bind_u64(1, clip.id);
      del.run();
    }
    std::error_code ignored;
    std::filesystem::remove(image_path(history.images_dir, clip.id), ignored);
    std::filesystem::remove(thumbnail_path(history.images_dir, clip.id), ignored);
    std::filesystem::remove(link_image_path(history.images_dir, clip.id), ignored);
  }
}

std::optional<std::string> read_clip_html(History& history, std::uint64_t id) {
  std::lock_guard lock(history.db_mutex);
  Statement query(history.db, "SELECT rtf, html FROM clips WHERE id = ?1");
  if (!query.ok()) return std::nullopt;
  query.bind_u64(1, id);
  if (sqlite3_step(query.get()) != SQLITE_ROW) return std::nullopt;
  if (sqlite3_column_type(query.get(), 1) == SQLITE_NULL) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 1));
  return std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(query.get(), 1)));
}

void update_clip_enrichment(History& history, std::uint64_t id, const std::function<void(Clip&)>& change) {
  std::lock_guard clips_lock(history.clips_mutex);
  for (Clip& clip : history.clips) {
    if (clip.id != id) continue;
    change(clip);
    make_clip_texts_valid(clip);
    std::lock_guard db_lock(history.db_mutex);
    Statement update(history.db, "UPDATE clips SET link_title = ?1, link_image = ?2, ocr_text = ?3 WHERE id = ?4");
    if (update.ok()) {
      update.bind_opt_text(1, clip.link_title);
      update.bind_u64(2, clip.link_image ? 1 : 0);
      update.bind_opt_text(3, clip.ocr_text);
      update.bind_u64(4, clip.id);
      update.run();
    }
    return;
  }
}

}  // namespace quendaro
