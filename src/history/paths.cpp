/*
 * Maps clip ids to the image folder's file names and back, deletes clip files by id, and turns
 * icon keys into icon paths. All three clip names come from one helper joining the decimal id and
 * a suffix, and clip_file_id accepts only names that helper could build.
 */
#include "history/paths.hpp"

#include <charconv>
#include <string>
#include <vector>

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

std::optional<std::uint64_t> clip_file_id(std::string_view name) {
  // Suffixes are tried in turn because ".png" also ends the other two: "7-thumb.png" first leaves
  // "7-thumb", which from_chars stops short of, then "-thumb.png" leaves "7".
  for (std::string_view suffix : {".png", "-thumb.png", "-link.png"}) {
    if (!name.ends_with(suffix)) continue;
    std::string_view digits = name.substr(0, name.size() - suffix.size());
    // Rejects "05.png" so each id has one name; "0.png" still passes.
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) continue;
    std::uint64_t id = 0;
    auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // A value past 64 bits or any non-digit fails or stops from_chars early.
    if (err == std::errc() && end == digits.data() + digits.size()) return id;
  }
  return std::nullopt;
}

void remove_clip_files_where(const std::filesystem::path& images_dir,
                             const std::function<bool(std::uint64_t)>& unowned) {
  std::error_code ec;
  // Paths are gathered first and removed after the walk, so the folder is not changed while it is
  // iterated; errors, such as a missing folder, are dropped through ec.
  std::vector<std::filesystem::path> doomed;
  for (const auto& entry : std::filesystem::directory_iterator(images_dir, ec)) {
    auto id = clip_file_id(entry.path().filename().native());
    if (id && unowned(*id)) doomed.push_back(entry.path());
  }
  for (const auto& path : doomed) std::filesystem::remove(path, ec);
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
