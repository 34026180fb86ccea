#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace quendaro {

// Logical modifiers of an accelerator; the global-shortcut facility maps them
// to the X server's real modifier bits at grab time.
enum AcceleratorModifier : unsigned {
  kModShift = 1u << 0,
  kModControl = 1u << 1,
  kModAlt = 1u << 2,
  kModSuper = 1u << 3,
};

struct Accelerator {
  unsigned modifiers = 0;  // AcceleratorModifier bits
  uint32_t keysym = 0;     // X keysym of the key (letters in lower case)

  bool operator==(const Accelerator&) const = default;
};

// Parses an accelerator text such as "CommandOrControl+Shift+V" or
// "Control+Shift+KeyV": pieces joined by "+", modifier names and key names
// compared without regard to case, the key last. A text without "+" is a
// key alone and is not trimmed. Returns nothing for an invalid text.
std::optional<Accelerator> parse_accelerator(std::string_view text);

}  // namespace quendaro
