#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "util/expected.hpp"

namespace quendaro {

// Creates the global-shortcut facility with `on_shortcut` as its handler and
// keeps it with the application.
Expected<void> register_shortcut_facility(App& app);
// Registers `accelerator` as the one global shortcut; the error is for the user.
Expected<void> apply_shortcut(App& app, std::string_view accelerator);
// Lift and restore the registered shortcut around synthetic key presses.
void suspend_shortcut(App& app);
void resume_shortcut(App& app);
// Pressed toggles the panel; released does nothing.
void on_shortcut(App& app, bool pressed);
// Every second start toggles the panel, whatever its arguments.
void on_second_launch(App& app, const std::vector<std::string>& argv, const std::string& cwd);

}  // namespace quendaro
