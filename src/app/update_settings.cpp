/*
 * Binds each step of apply_settings_change to this application: the shortcut facility, the login
 * item, the history, the settings file, the shared state and the emitted events.
 */
#include "app/update_settings.hpp"

#include "app/app_state.hpp"
#include "app/panel.hpp"
#include "app/settings_change_steps.hpp"
#include "app/shortcut.hpp"
#include "enrich/screenshot_watcher.hpp"
#include "history/snapshot.hpp"

namespace quendaro {

Expected<Settings> update_settings(App& app, Settings next) {
  auto state = app.state<AppState>();
  // old is a copy taken once, so every comparison in the steps sees the settings as they were on
  // entry.
  const Settings old = settings_snapshot(*state);
  SettingsChangeSteps<Settings> steps{
      [&app](const std::string& shortcut) { return apply_shortcut(app, shortcut); },
      [&app](bool enable) {
        auto facility = app.state<LoginItemFacility>();
        return enable ? facility->item.enable() : facility->item.disable();
      },
      [&app, &state](uint64_t limit) {
        trim_history_to_lowered_limit(*state->history, limit);
        emit_history(*state->history, app.emitter());
      },
      [&state](const Settings& s) { return save_settings_file(state->settings_path, s); },
      [&state](const Settings& s) {
        state->settings.set(s);
        // The watcher is woken only after the new record is stored, so it reads the updated
        // copyScreenshots.
        screenshot_wake().notify();  // it sleeps while copyScreenshots is off
      },
      [&app](bool show) { apply_screen_sharing(app, show); },
      [&app](const Settings& s) { app.emit("settings-changed", write_settings_json(s)); },
  };
  return apply_settings_change(steps, old, std::move(next));
}

}  // namespace quendaro
