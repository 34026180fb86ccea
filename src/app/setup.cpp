/*
 * Reads the settings and opens the history on a worker thread at start; setup() then waits for
 * that result and assembles the application state. It replaces launchAtLogin with the login item's
 * real state, registers AppState, applies screen sharing, creates the shortcut facility, applies
 * the saved shortcut or the default, builds the tray and starts the background threads. Failures
 * come back as messages naming the step, except a failed HTTP client, which is fatal.
 */
#include "app/setup.hpp"

#include <unistd.h>

#include <cstdio>

#include "app/app_state.hpp"
#include "app/background.hpp"
#include "app/log_lines.hpp"
#include "app/panel.hpp"
#include "app/shortcut.hpp"
#include "app/shortcut_apply.hpp"
#include "app/tray_menu.hpp"
#include "app/update_settings.hpp"
#include "util/log.hpp"
#include "util/xdg.hpp"

namespace quendaro {

namespace {

std::filesystem::path settings_path_of(const std::string& identifier) {
  return xdg_config_home() / identifier / "settings.json";
}

}  // namespace

std::future<OpenedHistory> start_opening_history(const std::string& identifier) {
  // The settings and the paths are read here: GTK sets the locale that the
  // settings' number parsing reads, and may set environment variables, while
  // the thread runs.
  Settings settings = read_settings_file(settings_path_of(identifier));
  // The data path is worked out here as well, before the thread starts, and both values are
  // captured by value.
  return std::async(std::launch::async, [settings = std::move(settings), data = xdg_data_home() / identifier] {
    auto history = open_history(data, settings.historyLimit);
    return OpenedHistory{settings, std::move(history)};
  });
}

Expected<void> setup(App& app, std::future<OpenedHistory>& opening) {
  const std::string& identifier = app.context().identity.identifier;
  const auto settings_path = settings_path_of(identifier);
  // get() blocks until the history thread is done, and it may be called only once on this future.
  OpenedHistory opened = opening.get();
  Settings settings = std::move(opened.settings);

  bool at_login = false;
  if (auto login = app.try_state<LoginItemFacility>()) {
    auto enabled = login->item.is_enabled();
    // An error from is_enabled, a disabled item or a missing facility all leave at_login false.
    at_login = enabled && *enabled;
  }
  // The stored launchAtLogin follows what the system reports, not what settings.json said.
  settings.launchAtLogin = at_login;

  const auto data = xdg_data_home() / identifier;
  auto& history = opened.history;
  if (!history) return Unexpected{"cannot open the history in " + data.string() + ": " + history.error()};
  // The log's path was set once the data folder was found private.
  for (const std::string& notice : (*history)->take_open_notices()) write_log_line(notice);
  auto http_client = build_http_client();
  if (!http_client) App::fatal("failed to build HTTP client");

  auto state = std::make_shared<AppState>();
  state->history = std::move(*history);
  state->settings.value = settings;
  state->settings_path = settings_path;
  state->http_client = std::move(*http_client);
  app.manage(state);

  write_log_line(started_log_line(getpid()));
  apply_screen_sharing(app, settings.showInScreenSharing);

  if (Expected<void> facility = register_shortcut_facility(app); !facility)
    return Unexpected{"cannot set up the global shortcut: " + facility.error()};
  // A saved shortcut that is invalid or taken falls back to kDefaultShortcut; only a failing
  // default ends set-up.
  if (auto applied = apply_shortcut(app, settings.shortcut); !applied) {
    fputs(shortcut_fallback_line(applied.error()).c_str(), stderr);
    if (auto again = apply_shortcut(app, kDefaultShortcut); !again)
      return Unexpected{"cannot register the default shortcut " + std::string(kDefaultShortcut) + ": " + again.error()};
    // AppState is already managed at this point, so the write takes the settings mutex.
    std::lock_guard lock(state->settings.mutex);
    state->settings.value.shortcut = std::string(kDefaultShortcut);
  }

  if (Expected<void> tray = build_tray(app); !tray) return Unexpected{"cannot build the tray icon: " + tray.error()};
  start_background_threads(app);
  return {};
}

}  // namespace quendaro
