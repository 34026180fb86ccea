#pragma once

// The salvage of a damaged store: the damaged file kept aside under a name of
// its own, its readable rows copied into a new file beside it, which takes the
// store's name by one rename once it is whole on the disk. A start cut short
// at any moment leaves either the damaged store or the whole salvage.

#include <cstddef>
#include <filesystem>

#include "util/expected.hpp"

namespace quendaro {

// Gives the damaged file, with its log, shared-memory and journal files, a
// name beside it that carries the time: it is never deleted by the program
// on its own, and a later tool may read more of it than this program can.
// The store's own name keeps holding it until a salvage takes that name, so
// a start cut short here finds the damaged store again; that start finds the
// name this one gave it and gives no second one.
Expected<std::filesystem::path> keep_damaged_file(const std::filesystem::path& file);

// Writes the rows of the kept damaged file into a new file beside the store,
// made as the store's own files are (the user's, private), and leaves it
// whole under its finished name. Returns the rows copied.
Expected<std::size_t> write_salvage(const std::filesystem::path& kept, const std::filesystem::path& file);

// Puts a finished salvage in the store's place. The damaged store's files
// there are kept under another name already; its log and journal go first,
// so that no start ever reads them over the salvage.
Expected<void> install_salvage(const std::filesystem::path& file);

// What a start cut short during a salvage left: an unfinished salvage is
// dropped (the damaged store is still in place and is salvaged again), a
// finished one is put in place.
Expected<void> finish_cut_short_salvage(const std::filesystem::path& file);

}  // namespace quendaro
