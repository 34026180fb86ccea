#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quendaro {

// How a picked clip goes back on the clipboard and whether it is pasted.
enum class PasteAction { Default, Plain, Copy };

// Only the exact texts "plain" and "copy" select those actions; anything
// else, absent included, is the default.
PasteAction parse_paste_action(const std::optional<std::string>& action);

// Terminal emulators paste with Ctrl+Shift+V; the class is compared
// ignoring ASCII case.
bool is_terminal_class(std::string_view window_class);

inline constexpr uint32_t kKeysymV = 0x76;
inline constexpr uint32_t kKeysymControlL = 0xFFE3;
inline constexpr uint32_t kKeysymShiftL = 0xFFE1;
inline constexpr uint32_t kKeysymShiftR = 0xFFE2;

// The keycode of the first group (in keycode order) of a GetKeyboardMapping
// reply that holds the keysym at any level.
std::optional<uint8_t> find_keycode_in_mapping(uint8_t min_keycode, uint8_t keysyms_per_keycode,
                                               std::span<const uint32_t> keysyms, uint32_t keysym);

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

inline bool key_is_held(const KeyBitmap& keys, uint8_t keycode) {
  return (keys[keycode / 8] >> (keycode % 8)) & 1;
}

// The synthetic paste: Shift keys still held are released first (unless the
// target is a terminal, which wants Shift), then Ctrl(+Shift)+V.
std::vector<KeyEvent> paste_key_sequence(const PasteKeycodes& codes, const KeyBitmap& held, bool terminal);

// The "Focus(id)" debug form wrapped as Some(...) or None.
std::string focus_debug_text(std::optional<uint32_t> window);

// The worker's log line; `error` is the message when the paste failed.
std::string paste_log_line(std::optional<uint32_t> target, std::optional<uint32_t> frontmost,
                           uint64_t after_ms, const std::optional<std::string>& error);

inline constexpr std::string_view kPasteSendFailed = "failed to send Ctrl+V";
inline constexpr std::string_view kPasteWaylandCopied = "Copied. Press Ctrl+V to paste.";
inline constexpr std::string_view kClipboardWriteFailed = "Couldn't write to the clipboard.";
inline constexpr std::string_view kClipNotFound = "clip not found";

}  // namespace quendaro
