#include "history/paths.hpp"

#include <string>

#include "history/history.hpp"

namespace quendaro {
namespace {

std::filesystem::path clip_file(const std::filesystem::path& images_dir, std::uint64_t id, const char* suffix) {
  return images_dir / (std::to_string(id) + suffix);
}

bool allowed_in_icon_name(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

}  // namespace

std::filesystem::path image_path(const std::filesystem::path& images_dir, std::uint64_t id) {
  return clip_file(images_dir, id, ".png");
}

std::filesystem::path thumbnail_path(const std::filesystem::path& images_dir, std::uint64_t id) {
  return clip_file(images_dir, id, "-thumb.png");
}

std::filesystem::path link_image_path(const std::filesystem::path& images_dir, std::uint64_t id) {
  return clip_file(images_dir, id, "-link.png");
}

std::optional<std::filesystem::path> full_image_path(std::uint64_t id, ClipKind kind, const History& history) {
  if (kind != ClipKind::image) return std::nullopt;
  return image_path(history.images_dir, id);
}

std::filesystem::path app_icon_path(const History& history, std::string_view key) {
  std::string name;
  for (char c : key) {
    if (allowed_in_icon_name(c)) name.push_back(c);
  }
  name += ".png";
  return history.icons_dir / name;
}

}  // namespace quendaro
