#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "capture/clipboard_writers.hpp"
#include "capture/paste_worker.hpp"
#include "history/history.hpp"
#include "util/events.hpp"
#include "util/expected.hpp"
#include "x11/window_queries.hpp"

namespace quendaro {

// What the paste command needs from the application, passed in narrowly.
struct PasteContext {
  History& history;
  EmitFn emit;
  // Held across the write, then set to the counter's value.
  SelfWrittenChange& self_written_change;
  // Takes the window to return to (the saved one, else the last foreign one).
  std::function<std::optional<Focus>()> take_target;
  // Hides the panel unless pinned and hands focus back to the target.
  std::function<void(std::optional<Focus>)> hide_panel;
  std::function<bool()> auto_paste_enabled;
  ShortcutPause shortcut_pause;
  // Runs the worker on the blocking pool and waits: the worker's own outcome,
  // or the runtime's text when the task gave no result.
  std::function<Expected<Expected<void>>(std::function<Expected<void>()>)> run_blocking;
};

// Writes clip `id` to the clipboard in the form `action` asks for, hands the
// focus back and (auto paste on) presses Ctrl+V there, then promotes the
// clip. The error text is for the user.
Expected<void> paste_clip(PasteContext& ctx, std::uint64_t id, const std::optional<std::string>& action);

}  // namespace quendaro
