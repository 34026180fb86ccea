#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.hpp"
#include "x11/window_queries.hpp"

namespace quendaro {

// How a picked clip goes back on the clipboard and whether it is pasted.
enum class PasteAction { Default, Plain, Copy };

// Only the exact texts "plain" and "copy" select those actions; anything
// else, absent included, is the default.
PasteAction parse_paste_action(const std::optional<std::string>& action);

// Terminal emulators paste with Ctrl+Shift+V; the class is compared
// ignoring ASCII case.
bool is_terminal_class(std::string_view window_class);

struct PasteKeycodes {
  uint8_t v = 0;
  uint8_t control_l = 0;
  uint8_t shift_l = 0;
  std::optional<uint8_t> shift_r;
};

struct KeyEvent {
  bool press = false;
  uint8_t keycode = 0;
  bool operator==(const KeyEvent&) const = default;
};

// A QueryKeymap reply: bit (k mod 8) of byte (k div 8) set while keycode k is down.
using KeyBitmap = std::array<uint8_t, 32>;

// The synthetic paste: Shift keys still held are released first (unless the
// target is a terminal, which wants Shift), then Ctrl(+Shift)+V.
std::vector<KeyEvent> paste_key_sequence(const PasteKeycodes& codes, const KeyBitmap& held, bool terminal);

// The worker's log line; `posted` holds the message when the paste failed.
std::string paste_log_line(const std::optional<Focus>& target, const std::optional<Focus>& frontmost, uint64_t after_ms,
                           const Expected<void>& posted);

inline constexpr std::string_view kPasteSendFailed = "failed to send Ctrl+V";
inline constexpr std::string_view kPasteWaylandCopied = "Copied. Press Ctrl+V to paste.";
inline constexpr std::string_view kClipboardWriteFailed = "Couldn't write to the clipboard.";
inline constexpr std::string_view kClipNotFound = "clip not found";

}  // namespace quendaro
