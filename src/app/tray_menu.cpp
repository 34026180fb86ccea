/*
 * Builds the tray icon and its menu, and routes menu clicks by item id to the panel, the settings
 * window or exit.
 */
#include "app/tray_menu.hpp"

#include <memory>

#include "app/app_state.hpp"
#include "app/panel.hpp"
#include "app/settings_window.hpp"
#include "manifest/app_context.hpp"
#include "shell/tray.hpp"

namespace quendaro {

Expected<void> build_tray(App& app) {
  TrayOptions options;
  options.id = "tray";
  options.tooltip = "Quendaro";
  options.menu = {
      TrayMenuItem::item("open", "Open Quendaro"),
      TrayMenuItem::item("settings", "Settings\u2026", "CmdOrCtrl+,"),
      TrayMenuItem::make_separator(),
      TrayMenuItem::item("quit", "Quit Quendaro", "CmdOrCtrl+Q"),
  };
  // The program's mark, the same 32x32 image as the window icon.
  WindowIcon mark = default_window_icon();
  // The size and pixels come from the window icon, so the tray shows the same image.
  options.width = mark.width;
  options.height = mark.height;
  options.rgba = std::move(mark.rgba);
  App* handle = &app;
  options.on_menu_event = [handle](const std::string& id) { on_tray_menu_event(*handle, id); };
  auto tray = Tray::create(std::move(options));
  if (!tray) return Unexpected{tray.error()};
  // The tray is moved into the App's managed state, so it outlives this function.
  app.manage(std::make_shared<Kept<Tray>>(Kept<Tray>{std::move(*tray)}));
  return {};
}

void on_tray_menu_event(App& app, std::string_view id) {
  // Unknown ids are ignored, and Settings always opens on the general tab.
  if (id == "open")
    show_panel(app);
  else if (id == "settings")
    show_settings_window(app, "general");
  else if (id == "quit")
    app.exit(0);
}

}  // namespace quendaro
