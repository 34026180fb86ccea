/*
 * Adds a decoded image to the history. store_image_clip hashes the pixels; if a clip with the same
 * hash and dimensions exists, that clip moves to the top instead. Otherwise the function takes an
 * id, writes the full PNG and its thumbnail into the images folder under that id, records the
 * dimensions, byte size, hash and source, and inserts the clip. source_file_name turns a source
 * path's last component into the clip's title.
 */
#include "history/image_store.hpp"

#include <sys/stat.h>

#include <string>

#include "history/history.hpp"
#include "history/paths.hpp"
#include "util/utf8.hpp"

namespace quendaro {
namespace {

std::optional<std::uint64_t> size_of_file(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

std::optional<std::string> source_file_name(const std::filesystem::path& path) {
  std::string_view rest = path.native();
  // Trailing separators and "." steps name the folder before them.
  while (true) {
    while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
    if (rest == ".") break;
    // Example: "/a/b/./" becomes "/a/b/.", then "/a/b", named "b". A path of "/." becomes "", then
    // "/", whose last component is empty, so it has no name.
    if (rest.ends_with("/.")) {
      rest.remove_suffix(2);
      if (rest.empty()) rest = "/";
      continue;
    }
    break;
  }
  std::size_t slash = rest.rfind('/');
  std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  if (last.empty() || last == ".." || last == ".") return std::nullopt;
  // The name is converted from the path's native bytes with utf8_lossy.
  return utf8_lossy(last);
}

Expected<std::optional<Clip>> store_image_clip(History& history, RgbaImage image,
                                               const std::optional<std::filesystem::path>& source_path,
                                               const std::optional<SourceApp>& source, std::uint64_t limit) {
  const std::uint64_t hash = pixel_hash(image);
  // The hash covers the pixel bytes only: a 2x1 and a 1x2 image of the same
  // bytes share it, so the dimensions must match too.
  const bool known = history.move_first_to_top([&](const Clip& clip) {
    return clip.image_hash == hash && clip.width == image.width && clip.height == image.height;
  });
  // A known image is not an error: the result is an empty optional.
  if (known) return std::optional<Clip>();

  Clip clip;
  clip.kind = ClipKind::image;
  std::optional<std::string> name = source_path ? source_file_name(*source_path) : std::nullopt;
  // With no usable name, the title shows the size, for example "Image (640×480)".
  clip.text = name ? *name : "Image (" + std::to_string(image.width) + "\u00D7" + std::to_string(image.height) + ")";
  if (source) {
    clip.source_app = source->name;
    clip.source_bundle = source->bundle;
  }
  clip.id = history.take_id();

  const auto full = image_path(history.images_dir, clip.id);
  // Each failed write returns before insert_clip, so no clip is added for it.
  if (auto saved = save_png(image, full); !saved) return Unexpected{saved.error()};
  RgbaImage thumbnail = fit_thumbnail(image, kThumbnailWidth, kThumbnailHeight);
  if (auto saved = save_png(thumbnail, thumbnail_path(history.images_dir, clip.id)); !saved)
    return Unexpected{saved.error()};

  clip.width = image.width;
  clip.height = image.height;
  if (source_path) {
    // Prefers the size of the source file; if that cannot be read, the size of the PNG written
    // here is used.
    clip.byte_size = size_of_file(*source_path);
    if (!clip.byte_size) clip.byte_size = size_of_file(full);
    clip.file_paths.push_back(utf8_lossy(source_path->native()));
  } else {
    clip.byte_size = size_of_file(full);
  }
  clip.image_hash = hash;
  return std::optional<Clip>(insert_clip(history, std::move(clip), RichData{}, limit));
}

}  // namespace quendaro
