#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "history/clip.hpp"

namespace quendaro {

class History;

// Files of a clip in the images folder: "{id}.png", "{id}-thumb.png",
// "{id}-link.png".
std::filesystem::path image_path(const std::filesystem::path& images_dir, std::uint64_t id);
std::filesystem::path thumbnail_path(const std::filesystem::path& images_dir, std::uint64_t id);
std::filesystem::path link_image_path(const std::filesystem::path& images_dir, std::uint64_t id);

// The clip id a file name of the images folder belongs to: "{id}.png",
// "{id}-thumb.png" or "{id}-link.png" with the id written as these paths
// write it (decimal, no sign, no leading zero). Nothing for other names.
std::optional<std::uint64_t> clip_file_id(std::string_view name);

// Removes every clip file (by clip_file_id) of the images folder whose id
// `unowned` accepts; other files stay.
void remove_clip_files_where(const std::filesystem::path& images_dir,
                             const std::function<bool(std::uint64_t)>& unowned);

// "{id}.png" for an image clip; nothing for any other kind.
std::optional<std::filesystem::path> full_image_path(std::uint64_t id, ClipKind kind, const History& history);

// The icon file of an icon key: the key's ASCII letters, digits, ".", "_"
// and "-" (all other characters dropped, so the path never leaves the
// folder) + ".png", in the icons folder.
std::filesystem::path app_icon_path(const History& history, std::string_view key);

}  // namespace quendaro
