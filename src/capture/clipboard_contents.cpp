#include "capture/clipboard_contents.hpp"

#include <png.h>

#include <cstring>

#include "capture/unicode_text.hpp"
#include "util/utf8.hpp"
#include "x11/clipboard.hpp"
#include "x11/uri_list.hpp"

namespace quendaro {

std::optional<std::string> decode_clipboard_text(std::string_view target, std::string_view bytes) {
  if (target == "STRING") return latin1_to_utf8(bytes);
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

ClipboardContents read_clipboard_contents(ClipboardHandle& handle) {
  ClipboardContents contents;
  if (auto text = handle.read(std::span<const std::string_view>(kTextTargets)))
    contents.text = decode_clipboard_text(text->target, text->bytes);
  if (auto html = handle.read({"text/html"}); html && is_valid_utf8(html->bytes))
    contents.html = std::move(html->bytes);
  if (auto uris = handle.read({"text/uri-list"})) contents.file_paths = split_uri_list(uris->bytes);
  return contents;
}

std::string file_list_text(const std::vector<std::string>& paths) {
  std::string text;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string_view path = paths[i];
    // The last normal component: empty and "." components are skipped like
    // a path library does, and a final ".." names no file.
    std::string_view last;
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string_view::npos) end = path.size();
      const std::string_view part = path.substr(start, end - start);
      if (!part.empty() && part != ".") last = part;
      start = end + 1;
    }
    if (i > 0) text += '\n';
    text += (last.empty() || last == "..") ? path : last;
  }
  return text;
}

std::optional<DecodedImage> decode_png_rgba(std::string_view bytes, std::uint64_t limit) {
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
  DecodedImage out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(static_cast<std::size_t>(size));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

}  // namespace quendaro
