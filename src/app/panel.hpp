#pragma once
#include <optional>

#include "shell/app.hpp"
#include "x11/window_queries.hpp"

namespace quendaro {

inline constexpr const char* kPanelLabel = "main";

void show_panel(App& app);
// Shortcut and second start: show when hidden, else hide and hand focus back.
void toggle_panel(App& app);
// Hides the panel (unless pinned and not forced) on the main thread, waiting at
// most 150 ms, then asks the window manager to activate `target`.
void hide_panel_and_restore_focus(App& app, std::optional<Focus> target, bool force);
void on_panel_window_event(App& app, WindowRef window, const WindowEvent& event);
// Protects the panel from screen capture unless the user wants it shown.
void apply_screen_sharing(App& app, bool show_in_screen_sharing);

}  // namespace quendaro
