/*
 * Each history change is paired with an emit of the whole history, so the page receives the new
 * list after a delete or a clear.
 */
#include "app/history_commands.hpp"

#include "history/snapshot.hpp"

namespace quendaro {

std::string history_list_json(History& history) { return write_clip_list_json(history_snapshot(history)); }

void delete_clip_by_id(History& history, std::uint64_t id, const EmitFn& emit) {
  history.remove(id);
  emit_history(history, emit);
}

void clear_all_clips(History& history, const EmitFn& emit) {
  history.clear();
  emit_history(history, emit);
}

}  // namespace quendaro
