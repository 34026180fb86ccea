// The embedded asset table: every file of a folder, compressed at build time
// as one brotli stream each and decompressed on every request.
//
// Tables are produced by the CMake function (cmake/QuendaroEmbed.cmake)
//   quendaro_embed_assets(<target> DIR <folder> FUNCTION <name>)
// which compiles into <target> a function `const quendaro::AssetTable& <name>()`
// (declare it yourself: `const quendaro::AssetTable& <name>();` in namespace quendaro).
// Keys are "/" + the file's path relative to the folder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quendaro {

struct AssetEntry {
  std::string_view key;            // "/index.html"
  const std::uint8_t* compressed;  // one brotli stream
  std::size_t compressed_size;
  std::size_t original_size;
};

class AssetTable {
 public:
  constexpr AssetTable() = default;
  constexpr explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}
  std::span<const AssetEntry> entries() const { return entries_; }
  const AssetEntry* find(std::string_view key) const;
  // The decompressed content of `key`, or nothing when the table has no such key
  // (or its stream is corrupt).
  std::optional<std::string> get(std::string_view key) const;

 private:
  std::span<const AssetEntry> entries_;
};

// One brotli stream of known decompressed size.
std::optional<std::string> brotli_decompress(const std::uint8_t* data, std::size_t size, std::size_t original_size);

// Content type by the path's extension ("text/html", "text/javascript", ...);
// "application/octet-stream" for anything unknown.
std::string_view content_type_for_path(std::string_view path);

}  // namespace quendaro
