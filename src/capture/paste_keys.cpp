#include "capture/paste_keys.hpp"

#include <algorithm>

#include "x11/keys.hpp"

namespace quendaro {

PasteAction parse_paste_action(const std::optional<std::string>& action) {
  if (!action) return PasteAction::Default;
  if (*action == "plain") return PasteAction::Plain;
  if (*action == "copy") return PasteAction::Copy;
  return PasteAction::Default;
}

namespace {
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool is_terminal_class(std::string_view window_class) {
  static constexpr std::string_view kTerminals[] = {"alacritty", "foot",    "gnome-terminal", "guake",  "kgx",
                                                    "kitty",     "konsole", "mate-terminal",  "ptyxis", "terminator",
                                                    "tilix",     "wezterm", "xfce4-terminal", "xterm"};
  for (std::string_view t : kTerminals) {
    if (t.size() == window_class.size() &&
        std::equal(t.begin(), t.end(), window_class.begin(), [](char a, char b) { return a == ascii_lower(b); }))
      return true;
  }
  return false;
}

std::vector<KeyEvent> paste_key_sequence(const PasteKeycodes& codes, const KeyBitmap& held, bool terminal) {
  std::vector<KeyEvent> seq;
  if (!terminal) {
    if (key_is_down(held, codes.shift_l)) seq.push_back({false, codes.shift_l});
    if (codes.shift_r && key_is_down(held, *codes.shift_r)) seq.push_back({false, *codes.shift_r});
  }
  seq.push_back({true, codes.control_l});
  if (terminal) seq.push_back({true, codes.shift_l});
  seq.push_back({true, codes.v});
  seq.push_back({false, codes.v});
  if (terminal) seq.push_back({false, codes.shift_l});
  seq.push_back({false, codes.control_l});
  return seq;
}

std::string paste_log_line(const std::optional<Focus>& target, const std::optional<Focus>& frontmost, uint64_t after_ms,
                           const Expected<void>& posted) {
  std::string line = "paste target=" + debug_text(target) + " frontmost=" + debug_text(frontmost) +
                     " after=" + std::to_string(after_ms) + "ms trusted=true post_events=true posted=";
  if (posted) return line + "Ok(())";
  line += "Err(\"";
  for (char c : posted.error()) {
    if (c == '"' || c == '\\') line += '\\';
    line += c;
  }
  return line + "\")";
}

}  // namespace quendaro
