/*
 * Builds the shortcut messages meant for the user and registers one accelerator through a
 * ShortcutRegistrar: validate, clear every registration, then register.
 */
#include "app/shortcut_apply.hpp"

#include "util/log.hpp"

namespace quendaro {

std::string invalid_shortcut_text(std::string_view accelerator) {
  return "\u201C" + std::string(accelerator) + "\u201D isn't a valid shortcut.";
}

std::string shortcut_fallback_line(std::string_view error) {
  // The error quotes the shortcut as settings.json holds it: one line, controls shown.
  return "quendaro: " + one_line_text(error) + " Falling back to the default shortcut.\n";
}

Expected<void> apply_shortcut(const ShortcutRegistrar& facility, std::string_view accelerator) {
  if (!facility.is_valid(accelerator)) return Unexpected{invalid_shortcut_text(accelerator)};
  if (auto cleared = facility.unregister_all(); !cleared) return cleared;
  // If registering fails after the clear, no shortcut stays registered; restoring the old one is
  // left to the caller.
  if (!facility.register_one(accelerator)) return Unexpected{std::string(kShortcutTaken)};
  return {};
}

}  // namespace quendaro
