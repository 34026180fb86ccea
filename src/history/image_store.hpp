#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

#include "history/clip.hpp"
#include "history/image.hpp"
#include "util/expected.hpp"

namespace quendaro {

class History;

inline constexpr std::uint32_t kThumbnailWidth = 240;
inline constexpr std::uint32_t kThumbnailHeight = 128;

// Stores an image clip. An image whose pixel hash and dimensions the history
// already holds only moves that clip to the top (result: nothing). Otherwise writes
// "{id}.png" and "{id}-thumb.png" and inserts a new image clip (result: the
// clip as stored). A failed file write is the error text; nothing is
// inserted then. Hashing, encoding and writing run with no lock held.
Expected<std::optional<Clip>> store_image_clip(History& history, RgbaImage image,
                                               const std::optional<std::filesystem::path>& source_path,
                                               const std::optional<SourceApp>& source, std::uint64_t limit);

// The name a source path gives an image clip: its last component when that
// is a file name (not the root, not a parent-folder step).
std::optional<std::string> source_file_name(const std::filesystem::path& path);

}  // namespace quendaro
