#pragma once
#include <string>

#include "shell/app.hpp"

namespace quendaro {

inline constexpr const char* kSettingsLabel = "settings";

// Hides the panel (no focus hand-back) and shows the settings window on `tab`:
// a new window opens at index.html#settings/<tab>, an open one gets "settings-tab".
void show_settings_window(App& app, const std::string& tab);

}  // namespace quendaro
