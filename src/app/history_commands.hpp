#pragma once
#include <cstdint>
#include <string>

#include "history/history.hpp"
#include "util/events.hpp"

namespace quendaro {

// The clip list as the UI reads it.
std::string history_list_json(History& history);

// Removes the first clip with `id` (row and image files too), then sends the
// history whether or not it was found.
void delete_clip_by_id(History& history, std::uint64_t id, const EmitFn& emit);

// Removes every clip: the list, and every row of the table with its image
// files, including rows beyond the loaded history limit, the image files no
// row names and the damaged files kept beside the store. Then sends the
// (empty) history.
void clear_all_clips(History& history, const EmitFn& emit);

}  // namespace quendaro
