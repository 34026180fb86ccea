#include "capture/clipboard_contents.hpp"

#include <png.h>

#include <cstring>

#include "capture/unicode_text.hpp"
#include "history/image_store.hpp"
#include "util/utf8.hpp"
#include "x11/clipboard.hpp"
#include "x11/uri_list.hpp"

namespace quendaro {

std::optional<std::string> decode_clipboard_text(std::string_view target, std::string bytes) {
  if (target == "STRING") return latin1_to_utf8(bytes);
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

ClipboardContents read_clipboard_contents(ClipboardHandle& handle) {
  ClipboardContents contents;
  if (auto text = handle.read(std::span<const std::string_view>(kTextTargets)))
    contents.text = decode_clipboard_text(text->target, std::move(text->bytes));
  if (auto html = handle.read({"text/html"}); html && is_valid_utf8(html->bytes))
    contents.html = std::move(html->bytes);
  if (auto uris = handle.read({"text/uri-list"})) contents.file_paths = split_uri_list(uris->bytes);
  return contents;
}

std::string file_list_text(const std::vector<std::string>& paths) {
  std::string text;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) text += '\n';
    text += source_file_name(paths[i]).value_or(paths[i]);
  }
  return text;
}

std::optional<RgbaImage> decode_png_rgba(std::string_view bytes, std::uint64_t limit) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  const std::uint64_t size = std::uint64_t{image.width} * image.height * 4;
  if (image.width == 0 || image.height == 0 || size > limit) {
    png_image_free(&image);
    return std::nullopt;
  }
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(static_cast<std::size_t>(size));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

}  // namespace quendaro
