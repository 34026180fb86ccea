#pragma once
#include <chrono>
#include <functional>
#include <optional>

#include "util/expected.hpp"
#include "x11/window_queries.hpp"

namespace quendaro {

// Lifts the program's own global shortcut while the synthetic keys are sent:
// the default Ctrl+Shift+V is also a terminal's paste key, and a grab would
// take the keystroke away from the terminal.
struct ShortcutPause {
  std::function<void()> suspend;
  std::function<void()> resume;
};

// Waits for the target window to be active, then presses Ctrl+V (Ctrl+Shift+V
// for a terminal) through XTEST, or uses wtype/ydotool on Wayland when there
// is no target. Writes the paste log line. Returns the message for the user
// when the paste itself did not happen. Blocks for up to ~650 ms: run it on
// the blocking pool.
Expected<void> auto_paste(std::optional<Focus> target, std::chrono::steady_clock::time_point started,
                          const ShortcutPause& pause = {});

}  // namespace quendaro
