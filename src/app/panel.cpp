#include "app/panel.hpp"

#include <memory>
#include <thread>

#include "app/app_state.hpp"
#include "app/focus_handback.hpp"
#include "app/log_lines.hpp"
#include "util/log.hpp"

namespace quendaro {

namespace {

using namespace std::chrono_literals;

bool panel_is_visible(App& app) {
  auto panel = app.get_window(kPanelLabel);
  if (!panel) return false;
  auto visible = panel->is_visible();
  return visible && *visible;
}

// Hides the panel on the main thread and waits for it at most 150 ms, so the
// panel is normally gone before focus moves and keys are sent.
void hide_main_window_task(App& app) {
  if (auto panel = app.get_window(kPanelLabel)) (void)panel->hide_and_wait(150ms);
}

// A keyboard grab (our own global shortcut, a menu of the page) makes X
// report a focus change that is no real loss: the panel stays the active
// window. Confirm with the window manager a moment later before hiding; focus
// that went anywhere else, the settings window included, hides the panel.
void hide_unless_still_active(App& app, std::uint32_t panel_window) {
  App* handle = &app;
  app.runtime().spawn([handle, panel_window] {
    std::this_thread::sleep_for(50ms);
    auto active = active_window();
    if (active && panel_window != 0 && active->window == panel_window) return;
    handle->run_on_main([handle] {
      auto state = handle->try_state<AppState>();
      if (!state || state->pinned.load(std::memory_order_relaxed)) return;
      auto panel = handle->get_window(kPanelLabel);
      if (!panel) return;
      if (auto focused = panel->is_focused(); focused && *focused) return;
      (void)panel->hide();
      state->previous_focus.set(std::nullopt);
    });
  });
}

}  // namespace

void apply_screen_sharing(App& app, bool show_in_screen_sharing) {
  if (auto panel = app.get_window(kPanelLabel)) (void)panel->set_content_protected(!show_in_screen_sharing);
}

void show_panel(App& app) {
  auto panel = app.get_window(kPanelLabel);
  if (!panel) return;
  auto state = app.state<AppState>();
  std::optional<Focus> active = active_window();
  if (active && active_window_is_own(active->window)) active.reset();
  state->previous_focus.set(active);

  const Settings settings = settings_snapshot(*state);
  apply_screen_sharing(app, settings.showInScreenSharing);
  (void)panel->set_size({settings.showPreview ? 820.0 : 480.0, 540.0});

  auto visible = panel->is_visible();
  if (!visible || !*visible) {
    std::lock_guard lock(state->panel_position.mutex);
    const auto& saved = state->panel_position.value;
    bool placed = false;
    if (saved) {
      auto monitor = app.monitor_from_point({saved->x, saved->y});
      if (monitor && *monitor) {
        (void)panel->set_position({saved->x, saved->y});
        placed = true;
      }
    }
    if (!placed) (void)panel->center();
  }
  // Sent before the window maps: the page, which keeps list updates unrendered
  // while hidden, renders the newest list before its first frame on screen
  // rather than after it.
  app.emit("panel-shown", "null");
  if (auto again = app.get_window(kPanelLabel)) {
    (void)again->show();
    (void)again->set_focus();
  }
}

void toggle_panel(App& app) {
  const bool visible = panel_is_visible(app);
  write_log_line(toggle_log_line(visible));
  if (!visible) {
    show_panel(app);
    return;
  }
  auto target = app.state<AppState>()->previous_focus.take();
  hide_panel_and_restore_focus(app, target, true);
}

void hide_panel_and_restore_focus(App& app, std::optional<Focus> target, bool force) {
  if (force || !app.state<AppState>()->pinned.load(std::memory_order_relaxed)) hide_main_window_task(app);
  if (!target) return;
  hand_focus_back(*target);
}

void on_panel_window_event(App& app, WindowRef window, const WindowEvent& event) {
  if (window.label() != kPanelLabel) return;
  switch (event.kind) {
    case WindowEvent::Kind::FocusLost: {
      auto state = app.try_state<AppState>();
      if (!state || state->pinned.load(std::memory_order_relaxed)) return;
      auto id = window.x11_id();
      hide_unless_still_active(app, id ? *id : 0);
      break;
    }
    case WindowEvent::Kind::Moved: {
      auto visible = window.is_visible();
      if (!visible || !*visible) return;
      if (auto state = app.try_state<AppState>())
        state->panel_position.set(PanelPosition{event.position.x, event.position.y});
      break;
    }
    default: break;
  }
}

}  // namespace quendaro
