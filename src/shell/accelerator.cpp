/*
 * Turns accelerator text into an Accelerator holding modifier bits and an X keysym.
 * parse_accelerator splits the text at each "+", trims Unicode white space from each piece, and
 * tries the piece first as a modifier name and then as a key name. key_from_name works out single
 * characters and the Key, Digit, Numpad and F forms by arithmetic, and looks up every other name
 * in kKeys. Both lookups upper-case only ASCII letters before comparing, so that names match
 * regardless of case.
 */
#include "shell/accelerator.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "util/utf8.hpp"

namespace quendaro {
namespace {

struct Named {
  std::string_view name;  // upper case
  uint32_t value;
};

// Several spellings share one bit. The CommandOrControl family maps to Control only, never to
// Super.
constexpr std::array kModifiers{
    Named{"ALT", kModAlt},
    Named{"OPTION", kModAlt},
    Named{"CTRL", kModControl},
    Named{"CONTROL", kModControl},
    Named{"CMD", kModSuper},
    Named{"COMMAND", kModSuper},
    Named{"SUPER", kModSuper},
    Named{"SHIFT", kModShift},
    Named{"COMMANDORCONTROL", kModControl},
    Named{"COMMANDORCTRL", kModControl},
    Named{"CMDORCONTROL", kModControl},
    Named{"CMDORCTRL", kModControl},
};

// Keys by their physical key-code name (plus a few everyday aliases), in
// upper case. Letters, digits and F-keys are computed in key_from_name.
constexpr std::array kKeys{
    Named{"BACKQUOTE", 0x60},
    Named{"BACKSLASH", 0x5c},
    Named{"BRACKETLEFT", 0x5b},
    Named{"BRACKETRIGHT", 0x5d},
    Named{"COMMA", 0x2c},
    Named{"EQUAL", 0x3d},
    Named{"INTLBACKSLASH", 0x3c},
    Named{"MINUS", 0x2d},
    Named{"PERIOD", 0x2e},
    Named{"QUOTE", 0x27},
    Named{"SEMICOLON", 0x3b},
    Named{"SLASH", 0x2f},
    Named{"SPACE", 0x20},
    Named{"BACKSPACE", 0xff08},
    Named{"TAB", 0xff09},
    Named{"ENTER", 0xff0d},
    Named{"RETURN", 0xff0d},
    Named{"PAUSE", 0xff13},
    Named{"SCROLLLOCK", 0xff14},
    Named{"ESCAPE", 0xff1b},
    Named{"ESC", 0xff1b},
    Named{"DELETE", 0xffff},
    Named{"HOME", 0xff50},
    Named{"ARROWLEFT", 0xff51},
    Named{"LEFT", 0xff51},
    Named{"ARROWUP", 0xff52},
    Named{"UP", 0xff52},
    Named{"ARROWRIGHT", 0xff53},
    Named{"RIGHT", 0xff53},
    Named{"ARROWDOWN", 0xff54},
    Named{"DOWN", 0xff54},
    Named{"PAGEUP", 0xff55},
    Named{"PAGEDOWN", 0xff56},
    Named{"END", 0xff57},
    Named{"PRINTSCREEN", 0xff61},
    Named{"INSERT", 0xff63},
    Named{"CONTEXTMENU", 0xff67},
    Named{"NUMPADENTER", 0xff8d},
    Named{"NUMPADMULTIPLY", 0xffaa},
    Named{"NUMPADADD", 0xffab},
    Named{"NUMPADSUBTRACT", 0xffad},
    Named{"NUMPADDECIMAL", 0xffae},
    Named{"NUMPADDIVIDE", 0xffaf},
    Named{"NUMPADEQUAL", 0xffbd},
    Named{"AUDIOVOLUMEDOWN", 0x1008ff11},
    Named{"AUDIOVOLUMEMUTE", 0x1008ff12},
    Named{"AUDIOVOLUMEUP", 0x1008ff13},
    Named{"MEDIAPLAYPAUSE", 0x1008ff14},
    Named{"MEDIASTOP", 0x1008ff15},
    Named{"MEDIATRACKPREVIOUS", 0x1008ff16},
    Named{"MEDIATRACKNEXT", 0x1008ff17},
};

// Punctuation keys that may also be named by the character they type
// without Shift.
constexpr std::string_view kPunctuation = "`-=[]\\;',./";

// Only a to z are changed. Every other byte passes through unchanged, including UTF-8 bytes, so a
// non-ASCII name can never match a table entry.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Accepts one or two decimal digits only, so the result is at most 99 and callers apply their own
// ranges. An empty input fails, and so does a three-digit one such as "100".
bool parse_number(std::string_view digits, unsigned& out) {
  if (digits.empty() || digits.size() > 2) return false;
  out = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<unsigned>(c - '0');
  }
  return true;
}

// A single character gives its lower-case letter keysym, so both "V" and "v" give 0x76. A digit or
// one of the kPunctuation characters gives its ASCII code. Any other single character fails and is
// not looked up in kKeys.
std::optional<uint32_t> key_from_name(std::string_view name) {
  const std::string up = upper_ascii(name);
  if (up.size() == 1) {
    char c = up[0];
    if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A' + 'a');
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c);
    if (kPunctuation.find(c) != std::string_view::npos) return static_cast<uint32_t>(c);
    return std::nullopt;
  }
  // For example, "KeyV" becomes "KEYV", which gives 'v'.
  if (up.size() == 4 && up.starts_with("KEY") && up[3] >= 'A' && up[3] <= 'Z')
    return static_cast<uint32_t>(up[3] - 'A' + 'a');
  if (up.size() == 6 && up.starts_with("DIGIT") && up[5] >= '0' && up[5] <= '9') return static_cast<uint32_t>(up[5]);
  unsigned n = 0;
  // For example, "Numpad7" has length 7 and suffix "7", which gives 0xffb0 + 7.
  if (up.starts_with("NUMPAD") && up.size() == 7 && parse_number(std::string_view(up).substr(6), n))
    return 0xffb0 + n;  // KP_0 .. KP_9
  // The up[1] != '0' test rejects "F0" and "F01", and the length limit rejects three digits. For
  // example, "F12" gives n = 12, so the result is 0xffbe + 11. "F25" fails the range check.
  if (up.starts_with("F") && up.size() <= 3 && up[1] != '0' && parse_number(std::string_view(up).substr(1), n) &&
      n >= 1 && n <= 24)
    return 0xffbe + (n - 1);  // F1 ..
  for (const auto& k : kKeys)
    if (k.name == up) return k.value;
  return std::nullopt;
}

std::optional<unsigned> modifier_from_name(std::string_view name) {
  const std::string up = upper_ascii(name);
  for (const auto& m : kModifiers)
    if (m.name == up) return m.value;
  return std::nullopt;
}

// Precondition: seq is non-empty and is one whole sequence as measured by utf8_sequence_length.
// The lead byte keeps its low bits under the mask 0x7F >> length, and each further byte adds 6
// bits. For example, "\xC2\xA0" gives (0xC2 & 0x1F) << 6 | 0x20, which is U+00A0.
char32_t decode(std::string_view seq) {
  auto b = static_cast<unsigned char>(seq[0]);
  char32_t c = seq.size() == 1 ? b : b & (0x7F >> seq.size());
  for (size_t k = 1; k < seq.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(seq[k]) & 0x3F);
  return c;
}

// `s` without leading and trailing Unicode white space.
std::string_view trim(std::string_view s) {
  // first starts past the end and last starts at 0. An empty or all-space input therefore leaves
  // first >= last and returns an empty view. Each non-space sequence moves last to its end.
  size_t first = s.size(), last = 0;
  for (size_t i = 0; i < s.size();) {
    size_t len = utf8_sequence_length(s.substr(i));
    bool space = len > 0 && is_unicode_white_space(decode(s.substr(i, len)));
    if (len == 0) len = 1;  // an ill-formed byte is not white space
    if (!space) {
      first = std::min(first, i);
      last = i + len;
    }
    i += len;
  }
  return first < last ? s.substr(first, last - first) : std::string_view();
}

}  // namespace

// A text without "+" can only name a key, so "Shift" on its own fails.
std::optional<Accelerator> parse_accelerator(std::string_view text) {
  if (text.find('+') == std::string_view::npos) {
    auto key = key_from_name(text);
    if (!key) return std::nullopt;
    return Accelerator{0, *key};
  }
  Accelerator acc;
  bool have_key = false;
  size_t start = 0;
  // Using <= lets a trailing "+" yield one more, empty piece. So "Ctrl+" fails, and so does
  // "Ctrl++", which means "+" itself cannot be named.
  while (start <= text.size()) {
    size_t end = text.find('+', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = trim(text.substr(start, end - start));
    start = end + 1;
    // Any piece after the key fails, even a modifier, so "V+Ctrl" is invalid. A repeated modifier
    // is ORed harmlessly. For example, "CommandOrControl + Shift+KeyV" gives modifiers 2 | 1 = 3
    // and keysym 0x76.
    if (piece.empty() || have_key) return std::nullopt;
    if (auto mod = modifier_from_name(piece)) {
      acc.modifiers |= *mod;
      continue;
    }
    auto key = key_from_name(piece);
    if (!key) return std::nullopt;
    acc.keysym = *key;
    have_key = true;
  }
  if (!have_key) return std::nullopt;
  return acc;
}

}  // namespace quendaro
