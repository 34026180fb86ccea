/*
 * Serves files embedded in the program: AssetTable finds an entry by key and get() turns its
 * brotli stream back into the file's bytes, sized by the stored original length.
 * content_type_for_path picks a media type from the last path component's extension, lowercased,
 * and falls back to a generic binary type.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace quendaro {

// Linear scan in table order, so with duplicate keys the first entry wins; nullptr when no key
// matches exactly.
const AssetEntry* AssetTable::find(std::string_view key) const {
  for (const auto& e : entries_)
    if (e.key == key) return &e;
  return nullptr;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const AssetEntry* e = find(key);
  if (!e) return std::nullopt;
  // The stream is decoded anew on every call; no result is kept between calls.
  return brotli_decompress(e->compressed, e->compressed_size, e->original_size);
}

std::optional<std::string> brotli_decompress(const std::uint8_t* data, std::size_t size, std::size_t original_size) {
  std::string out(original_size, '\0');
  size_t out_size = original_size;
  // An empty file still has a (tiny) stream; the one-shot decoder wants a non-null buffer.
  std::uint8_t dummy = 0;
  auto* dst = original_size ? reinterpret_cast<std::uint8_t*>(out.data()) : &dummy;
  // Success alone is not enough: a stream whose decoded length differs from original_size also
  // yields nullopt, so callers never get a short or padded string.
  if (BrotliDecoderDecompress(size, data, &out_size, dst) != BROTLI_DECODER_RESULT_SUCCESS || out_size != original_size)
    return std::nullopt;
  return out;
}

std::string_view content_type_for_path(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Only the last component is searched, so "a.b/file" has no extension and "x.tar.gz" gives "gz".
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  // Lowercased so "INDEX.HTML" matches "html".
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::pair<std::string_view, std::string_view> types[] = {
      {"html", "text/html"},        {"htm", "text/html"},         {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"css", "text/css"},          {"svg", "image/svg+xml"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},         {"webp", "image/webp"},       {"ico", "image/x-icon"},
      {"json", "application/json"}, {"map", "application/json"},  {"txt", "text/plain"},
      {"woff", "font/woff"},        {"woff2", "font/woff2"},      {"ttf", "font/ttf"},
      {"otf", "font/otf"},          {"wasm", "application/wasm"},
  };
  for (auto [e, t] : types)
    if (e == ext) return t;
  return "application/octet-stream";
}

}  // namespace quendaro
