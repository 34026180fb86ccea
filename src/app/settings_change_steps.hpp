#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "util/expected.hpp"
#include "util/settings.hpp"

namespace quendaro {

// The effects of a settings change, in the order they are applied.
template <typename SettingsT>
struct SettingsChangeSteps {
  std::function<Expected<void>(const std::string&)> apply_shortcut;
  std::function<Expected<void>(bool enable)> set_login_item;  // the facility's error text
  std::function<void(uint64_t limit)> trim_history_and_emit;
  std::function<Expected<void>(const SettingsT&)> save;
  std::function<void(const SettingsT&)> store;
  std::function<void(bool show_in_screen_sharing)> apply_screen_sharing;
  std::function<void(const SettingsT&)> emit_settings_changed;
};

// Applies `next` over `old` step by step; the first failing step ends it with
// its error and the earlier steps stay in effect. Returns the stored record.
template <typename SettingsT>
Expected<SettingsT> apply_settings_change(const SettingsChangeSteps<SettingsT>& steps, const SettingsT& old,
                                          SettingsT next) {
  next.historyLimit = clamp_history_limit(next.historyLimit);
  if (next.shortcut != old.shortcut) {
    if (auto applied = steps.apply_shortcut(next.shortcut); !applied) {
      (void)steps.apply_shortcut(old.shortcut);
      return Unexpected{applied.error()};
    }
  }
  if (next.launchAtLogin != old.launchAtLogin) {
    if (auto changed = steps.set_login_item(next.launchAtLogin); !changed)
      return Unexpected{"Couldn't change the login item: " + changed.error()};
  }
  if (next.historyLimit < old.historyLimit) steps.trim_history_and_emit(next.historyLimit);
  if (auto saved = steps.save(next); !saved) return Unexpected{saved.error()};
  steps.store(next);
  steps.apply_screen_sharing(next.showInScreenSharing);
  steps.emit_settings_changed(next);
  return next;
}

}  // namespace quendaro
