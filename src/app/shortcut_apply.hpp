#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "util/expected.hpp"

namespace quendaro {

inline constexpr std::string_view kDefaultShortcut = "CommandOrControl+Shift+V";
inline constexpr std::string_view kShortcutTaken = "That shortcut is already used by another app.";

// "“{}” isn't a valid shortcut." with the text as given.
std::string invalid_shortcut_text(std::string_view accelerator);
// The set-up line printed to standard error before the default is tried.
std::string shortcut_fallback_line(std::string_view error);

// What registering one accelerator needs of the global-shortcut facility.
struct ShortcutRegistrar {
  std::function<bool(std::string_view)> is_valid;
  std::function<Expected<void>()> unregister_all;
  std::function<bool(std::string_view)> register_one;  // false: refused or not carried out
};

// Replaces the registered accelerator; the error text is for the user.
Expected<void> apply_shortcut(const ShortcutRegistrar& facility, std::string_view accelerator);

}  // namespace quendaro
