/*
 * Maps the web interface's command names to handlers that read their arguments from the invoke,
 * act on the AppState held by the App and answer through resolve or reject. dispatch_command looks
 * the name up in a table built on first use. Most handlers answer before they return. paste_clip
 * and open_settings instead take a responder and answer later from a runtime task. Changes to the
 * history go through history_commands, which also sends the new list to the page.
 */
#include "app/commands.hpp"

#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/history_commands.hpp"
#include "app/log_lines.hpp"
#include "app/panel.hpp"
#include "app/settings_window.hpp"
#include "app/shortcut.hpp"
#include "app/update_settings.hpp"
#include "capture/clipboard_writers.hpp"
#include "capture/paste.hpp"
#include "history/snapshot.hpp"
#include "util/desktop.hpp"
#include "util/log.hpp"

namespace quendaro {

namespace {

// Reported by desktop_limits only when the session is Wayland.
constexpr std::string_view kShortcutLimit =
    "Wayland doesn't let apps set global shortcuts this way. Add one in your desktop's keyboard settings that "
    "runs: quendaro --toggle";
// Added only when neither wtype nor ydotool is found on PATH.
constexpr std::string_view kPasteLimit =
    "Wayland doesn't let apps press keys, so clips are copied and you press Ctrl+V yourself. Installing wtype "
    "or ydotool can paste for you.";

AppState& state_of(const Invoke& inv) { return *inv.app().state<AppState>(); }

void get_history(Invoke& inv) { inv.resolve(history_list_json(*state_of(inv).history)); }

void get_clip_text(Invoke& inv) {
  const auto id = inv.args().u64("id");
  auto clip = find_clip(*state_of(inv).history, id);
  // An unknown id resolves to JSON null instead of rejecting.
  inv.resolve_json(clip ? nlohmann::json(clip->text) : nlohmann::json(nullptr));
}

void delete_clip(Invoke& inv) {
  const auto id = inv.args().u64("id");
  delete_clip_by_id(*state_of(inv).history, id, inv.app().emitter());
  // Resolves null whether or not a clip had that id.
  inv.resolve("null");
}

void clear_history(Invoke& inv) {
  clear_all_clips(*state_of(inv).history, inv.app().emitter());
  inv.resolve("null");
}

void paste_clip_command(Invoke& inv) {
  const auto id = inv.args().u64("id");
  auto action = inv.args().optional_string("action");
  App* app = &inv.app();
  auto responder = inv.responder();
  // The App pointer, responder, id and action are captured by value, so the task uses nothing of
  // the invoke after the handler has returned.
  app->runtime().spawn([app, responder, id, action] {
    auto state = app->state<AppState>();
    PasteContext ctx{
        *state->history,
        app->emitter(),
        state->self_written_change,
        [state] {
          // Takes the saved focus and clears it, so it is handed back at most once. If nothing was
          // saved, the last foreign window is used instead. The previous_focus lock is taken
          // before the last_foreign_window lock.
          std::lock_guard saved(state->previous_focus.mutex);
          std::optional<Focus> target = std::exchange(state->previous_focus.value, std::nullopt);
          std::lock_guard foreign(state->last_foreign_window.mutex);
          if (!target) target = state->last_foreign_window.value;
          return target;
        },
        [app](std::optional<Focus> target) { hide_panel_and_restore_focus(*app, target, false); },
        [state] { return settings_snapshot(*state).autoPaste; },
        ShortcutPause{[app] { suspend_shortcut(*app); }, [app] { resume_shortcut(*app); }},
        [app](std::function<Expected<void>()> work) -> Expected<Expected<void>> {
          // Runs the work on the blocking pool and waits for it. An exception that get() rethrows
          // becomes an outer error carrying its message, so the task does not end by throwing.
          try {
            return app->runtime().spawn_blocking(std::move(work)).get();
          } catch (const std::exception& e) {
            return Unexpected{e.what()};
          }
        },
    };
    auto pasted = paste_clip(ctx, id, action);
    if (!pasted)
      responder->reject(pasted.error());
    else
      responder->resolve("null");
  });
}

void copy_image_text(Invoke& inv) {
  const auto id = inv.args().u64("id");
  auto clip = find_clip(*state_of(inv).history, id);
  // An unknown clip and an image without recognised text get the same rejection.
  if (!clip || !clip->ocr_text) return inv.reject("No text was found in this image.");
  if (!write_clipboard(*clip->ocr_text, std::nullopt)) return inv.reject("Couldn't write to the clipboard.");
  inv.resolve("null");
}

void hide_panel(Invoke& inv) {
  // take() empties the saved focus, so a later toggle does not hand focus back again. force is
  // true, so a pinned panel is hidden too.
  auto target = state_of(inv).previous_focus.take();
  hide_panel_and_restore_focus(inv.app(), target, true);
  inv.resolve("null");
}

void set_pinned(Invoke& inv) {
  const bool pinned = inv.args().boolean("pinned");
  // The focus-loss and hide paths in panel.cpp read this flag with relaxed loads.
  state_of(inv).pinned.store(pinned, std::memory_order_relaxed);
  inv.resolve("null");
}

void open_settings(Invoke& inv) {
  // An absent or null tab opens the "general" tab.
  const std::string tab = inv.args().optional_string("tab").value_or("general");
  App* app = &inv.app();
  auto responder = inv.responder();
  // The settings window is shown from a runtime task, and the call resolves only after
  // show_settings_window returns.
  app->runtime().spawn([app, responder, tab] {
    show_settings_window(*app, tab);
    responder->resolve("null");
  });
}

void get_settings(Invoke& inv) { inv.resolve(write_settings_json(settings_snapshot(state_of(inv)))); }

void update_settings_command(Invoke& inv) {
  const nlohmann::json& doc = inv.args().value("settings");
  auto parsed = settings_from_json(doc);
  // A settings document that does not parse becomes the shell's argument error, naming the key and
  // the command. A failure to store it is a plain rejection instead.
  if (!parsed) throw ArgError("settings", "update_settings", parsed.error());
  auto stored = update_settings(inv.app(), *parsed);
  if (stored)
    inv.resolve(write_settings_json(*stored));
  else
    inv.reject(stored.error());
}

void desktop_limits(Invoke& inv) {
  nlohmann::json limits = nlohmann::json::array();
  if (is_wayland()) {
    limits.push_back(kShortcutLimit);
    // The paste note is added only when neither helper is found.
    if (!find_in_path("wtype") && !find_in_path("ydotool")) limits.push_back(kPasteLimit);
  }
  inv.resolve(limits.dump());
}

// Answers true on every call.
void accessibility_status(Invoke& inv) {
  (void)inv.args().boolean("prompt");
  inv.resolve("true");
}

void restart_app(Invoke& inv) {
  // The line is written before restart is called, so it is in the log ahead of the restart.
  write_log_line(kRestartLogLine);
  inv.app().restart();
}

using Command = void (*)(Invoke&);

const std::unordered_map<std::string_view, Command>& command_table() {
  // A function-local static, so it is built once, on the first call, with thread-safe
  // initialisation. The string_view keys point at literals, which live for the whole program.
  static const std::unordered_map<std::string_view, Command> table = {
      {"get_history", get_history},
      {"get_clip_text", get_clip_text},
      {"delete_clip", delete_clip},
      {"clear_history", clear_history},
      {"paste_clip", paste_clip_command},
      {"copy_image_text", copy_image_text},
      {"hide_panel", hide_panel},
      {"set_pinned", set_pinned},
      {"open_settings", open_settings},
      {"get_settings", get_settings},
      {"update_settings", update_settings_command},
      {"desktop_limits", desktop_limits},
      {"accessibility_status", accessibility_status},
      {"restart_app", restart_app},
  };
  return table;
}

}  // namespace

bool dispatch_command(Invoke& invoke) {
  // The name must match a key exactly; case and spelling are not adjusted.
  auto it = command_table().find(invoke.command());
  if (it == command_table().end()) return false;
  it->second(invoke);
  return true;
}

}  // namespace quendaro
