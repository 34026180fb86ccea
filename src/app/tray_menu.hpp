#pragma once
#include <string_view>

#include "shell/app.hpp"
#include "util/expected.hpp"

namespace quendaro {

// The tray icon with its menu: Open Quendaro, Settings…, separator, Quit Quendaro.
Expected<void> build_tray(App& app);
void on_tray_menu_event(App& app, std::string_view id);

}  // namespace quendaro
