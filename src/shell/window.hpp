// Windows by label, usable from any thread.
//
//   if (auto w = app.get_window("main")) {
//     w->set_size({820, 540});  w->center();  w->show();  w->set_focus();
//   }
//
// On the main thread an operation runs at once. From another thread a setter
// is posted to the main loop and returns ok at once; a query posts and waits
// for its answer (at most 2 s, else an error). hide_and_wait() waits for the
// hide at most `bound`. Operations on a window that is gone answer an error.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/expected.hpp"

namespace quendaro {

class App;

struct LogicalSize {
  double width = 0, height = 0;
};
struct PhysicalSize {
  std::uint32_t width = 0, height = 0;
};
struct PhysicalPosition {
  std::int32_t x = 0, y = 0;
};
struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
};

struct WindowEvent {
  enum class Kind {
    Focused,    // gained the input focus
    FocusLost,  // lost the input focus
    Moved,      // `position` holds the new outer position (physical px)
    Resized,    // `size` holds the new inner size (physical px)
    CloseRequested,
    Destroyed,
    MaximizeToggleRequested,  // a double press on a drag area
  };
  Kind kind;
  PhysicalPosition position;
  PhysicalSize size;
};

class WindowRef {
 public:
  WindowRef(App& app, std::string label) : app_(&app), label_(std::move(label)) {}
  const std::string& label() const { return label_; }

  Expected<void> show() const;
  Expected<void> hide() const;
  // Posts the hide when needed and waits for it at most `bound`; true when it
  // was done in time.
  bool hide_and_wait(std::chrono::milliseconds bound) const;
  Expected<void> set_focus() const;
  Expected<void> close() const;                             // destroys the window
  Expected<void> set_size(LogicalSize size) const;          // inner size
  Expected<void> set_position(PhysicalPosition pos) const;  // outer position
  Expected<void> center() const;                            // on the window's monitor
  Expected<void> set_content_protected(bool on) const;      // best effort on X11
  Expected<void> set_title(std::string title) const;

  Expected<bool> is_visible() const;
  Expected<bool> is_focused() const;
  // The toplevel's X11 window id, 0 when it has none yet.
  Expected<std::uint32_t> x11_id() const;
  Expected<PhysicalPosition> outer_position() const;
  Expected<PhysicalSize> inner_size() const;
  Expected<double> scale_factor() const;
  Expected<std::string> url() const;
  // Runs a script in the window's page (no result).
  Expected<void> eval(std::string script) const;

 private:
  App* app_;
  std::string label_;
};

}  // namespace quendaro
