#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/image.hpp"
#include "history/png_read.hpp"

namespace quendaro {

class ClipboardHandle;

// The text targets asked for, in order of preference.
inline constexpr std::string_view kTextTargets[] = {
    "UTF8_STRING", "text/plain;charset=utf-8", "text/plain;charset=UTF-8", "STRING", "TEXT", "text/plain"};

inline constexpr std::string_view kHtmlTarget = "text/html";
inline constexpr std::string_view kUriListTarget = "text/uri-list";
inline constexpr std::string_view kImageTarget = "image/png";

// How long the owner may take to list its targets. Short: the shared handle
// is held meanwhile, and an owner this slow rarely answers anything else.
inline constexpr std::chrono::milliseconds kTargetsAnswerTimeout{1000};

// What one capture pass read from the clipboard; each part is absent when
// it was not offered or not readable.
struct ClipboardContents {
  std::optional<std::string> text;
  std::optional<std::string> html;
  std::vector<std::string> file_paths;
  // Whether asking for the image is worth it: the owner listed it, or keeps
  // its targets to itself and has answered in time so far.
  bool image_may_be_offered = false;
};

// Reads the owner's targets first and asks only for those it lists (many
// owners hand their data out under any target name asked for). An owner
// that refuses TARGETS is asked in the usual order until one request goes
// unanswered; one that leaves TARGETS unanswered is not asked anything else.
// The caller holds the lock over the handle.
ClipboardContents read_clipboard_contents(ClipboardHandle& handle);

// The delivered bytes of a text target as text: STRING is ISO 8859-1, any
// other target must be valid UTF-8.
std::optional<std::string> decode_clipboard_text(std::string_view target, std::string bytes);

// The text of a file clip: each path's last component (the whole path when
// it has none, as for "/" or a path ending in ".."), one per line.
std::string file_list_text(const std::vector<std::string>& paths);

// Decodes PNG bytes into 8-bit RGBA without colour conversion; none when
// they do not decode or the decoded image would exceed `limit` bytes. The
// size is checked from the header before any pixel memory is taken.
std::optional<RgbaImage> decode_png_rgba(std::string_view bytes, std::uint64_t limit = kMaxDecodedImageBytes);

}  // namespace quendaro
