#include "app/tray_menu.hpp"

#include "app/panel.hpp"
#include "app/settings_window.hpp"

namespace quendaro {

Status build_tray(App&) { return ok(); }

void on_tray_menu_event(App& app, std::string_view id) {
  if (id == "open")
    show_panel(app);
  else if (id == "settings")
    show_settings_window(app, "general");
  else if (id == "quit")
    app.exit(0);
}

}  // namespace quendaro
