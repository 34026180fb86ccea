#pragma once
#include <cstdint>
#include <filesystem>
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

// "{id}.png" for an image clip; nothing for any other kind.
std::optional<std::filesystem::path> full_image_path(std::uint64_t id, ClipKind kind, const History& history);

// The icon file of an icon key: the key's ASCII letters, digits, ".", "_"
// and "-" (all other characters dropped, so the path never leaves the
// folder) + ".png", in the icons folder.
std::filesystem::path app_icon_path(const History& history, std::string_view key);

}  // namespace quendaro
