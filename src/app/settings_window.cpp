/*
 * Opens or raises the settings window, hiding the panel first. An open window is switched to the
 * requested tab by an event; a new one is built with the tab in its URL fragment.
 */
#include "app/settings_window.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "app/panel.hpp"
#include "util/log.hpp"

namespace quendaro {

void show_settings_window(App& app, const std::string& tab) {
  if (auto panel = app.get_window(kPanelLabel)) (void)panel->hide();
  if (auto existing = app.get_window(kSettingsLabel)) {
    // The payload is the tab as a JSON string, so general arrives with its quotes.
    app.emit("settings-tab", nlohmann::json(tab).dump());
    (void)existing->show();
    (void)existing->set_focus();
    return;
  }
  WindowConfig config;
  config.label = kSettingsLabel;
  config.url = "index.html#settings/" + tab;
  config.title = "Quendaro Settings";
  config.width = 680;
  config.height = 600;
  config.center = true;
  config.resizable = false;
  config.minimizable = false;
  config.maximizable = false;
  config.theme = WindowTheme::Dark;
  if (Expected<void> built = app.build_window(config); !built) {
    // one_line_text keeps the build error to a single line on standard error.
    std::string line = "quendaro: failed to open settings: " + one_line_text(built.error()) + "\n";
    fputs(line.c_str(), stderr);
    return;
  }
  if (auto window = app.get_window(kSettingsLabel)) (void)window->set_focus();
}

}  // namespace quendaro
