#include "app/history_commands.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "history/snapshot.hpp"
#include "history/paths.hpp"

namespace quendaro {

namespace {

// Rows of the table that are not in the list (left over from a run with a
// larger history limit): deleted with their files so "Clear history" keeps
// nothing. Holds clips_mutex so a clip captured meanwhile is not touched.
void delete_rows_outside_list(History& history) {
  std::vector<std::uint64_t> orphans;
  {
    std::lock_guard clips_lock(history.clips_mutex);
    std::unordered_set<std::uint64_t> listed;
    for (const Clip& c : history.clips) listed.insert(c.id);
    std::lock_guard db_lock(history.db_mutex);
    if (!history.db) return;
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(history.db, "SELECT id FROM clips", -1, &select, nullptr) != SQLITE_OK) return;
    while (sqlite3_step(select) == SQLITE_ROW) {
      const auto id = static_cast<std::uint64_t>(sqlite3_column_int64(select, 0));
      if (!listed.count(id)) orphans.push_back(id);
    }
    sqlite3_finalize(select);
    if (orphans.empty()) return;
    sqlite3_stmt* del = nullptr;
    if (sqlite3_prepare_v2(history.db, "DELETE FROM clips WHERE id = ?1", -1, &del, nullptr) != SQLITE_OK) return;
    sqlite3_exec(history.db, "BEGIN", nullptr, nullptr, nullptr);
    for (std::uint64_t id : orphans) {
      sqlite3_bind_int64(del, 1, static_cast<sqlite3_int64>(id));
      sqlite3_step(del);
      sqlite3_reset(del);
    }
    sqlite3_exec(history.db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(del);
  }
  std::error_code ignored;
  for (std::uint64_t id : orphans) {
    std::filesystem::remove(image_path(history.images_dir, id), ignored);
    std::filesystem::remove(thumbnail_path(history.images_dir, id), ignored);
    std::filesystem::remove(link_image_path(history.images_dir, id), ignored);
  }
}

}  // namespace

std::string history_list_json(History& history) { return write_clip_list_json(history_snapshot(history)); }

void delete_clip_by_id(History& history, std::uint64_t id, const EmitFn& emit) {
  {
    std::lock_guard lock(history.clips_mutex);
    auto it = std::find_if(history.clips.begin(), history.clips.end(), [id](const Clip& c) { return c.id == id; });
    if (it != history.clips.end()) {
      Clip removed = std::move(*it);
      history.clips.erase(it);
      delete_clips(history, std::span<const Clip>(&removed, 1));
    }
  }
  emit_history(history, emit);
}

void clear_all_clips(History& history, const EmitFn& emit) {
  std::vector<Clip> all;
  {
    std::lock_guard lock(history.clips_mutex);
    all.assign(std::make_move_iterator(history.clips.begin()), std::make_move_iterator(history.clips.end()));
    history.clips.clear();
  }
  delete_clips(history, all);
  delete_rows_outside_list(history);
  emit_history(history, emit);
}

}  // namespace quendaro
