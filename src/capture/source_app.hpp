#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "history/clip.hpp"

namespace quendaro {

class History;

// The source of a clip copied in the window `window` of class `window_class`:
// the class with an ASCII lower-case first letter capitalised as the display
// name, the class in lower case as the icon key, the window id in decimal.
SourceApp source_app_for_window(std::string_view window_class, std::uint32_t window);

// Starts a fetch of the source window's icon on a detached thread when the
// icon file of its key is missing. Returns at once; reports nothing.
void ensure_app_icon(const History& history, const SourceApp& source);

// Body of the icon thread: reads the window's _NET_WM_ICON, picks an entry,
// fits it into 64x64 and writes it as PNG to `path`. Failures write nothing.
void fetch_app_icon(std::string window_id, std::filesystem::path path);

// Where an entry of a _NET_WM_ICON value lies.
struct IconEntry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t first_pixel = 0;  // index of its first pixel value
  bool operator==(const IconEntry&) const = default;
};

// The widest entry of at most 128x128 (the first among equals), or none for
// a value without one or a malformed value (an entry claiming more pixels
// than remain).
std::optional<IconEntry> choose_icon_entry(std::span<const std::uint32_t> values);

// 0xAARRGGBB values as R, G, B, A bytes.
std::vector<std::uint8_t> argb_to_rgba(std::span<const std::uint32_t> pixels);

// An unsigned 32-bit decimal number with an optional leading "+".
std::optional<std::uint32_t> parse_window_id(std::string_view text);

}  // namespace quendaro
