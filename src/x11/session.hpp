#pragma once
#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace quendaro {

// One X11 connection with the root window and the atoms the program needs.
// Owns the connection: closing happens when the session is dropped.
struct X11Session {
  xcb_connection_t* connection = nullptr;
  std::uint32_t root = 0;
  std::uint32_t clipboard_atom = 0;
  std::uint32_t targets_atom = 0;
  std::uint32_t own_targets_atom = 0;
  std::uint32_t active_window_atom = 0;
  std::uint32_t wm_icon_atom = 0;
  std::uint32_t wm_pid_atom = 0;
  std::uint32_t password_hint_atom = 0;

  X11Session() = default;
  X11Session(const X11Session&) = delete;
  X11Session& operator=(const X11Session&) = delete;
  X11Session(X11Session&& other) noexcept;
  X11Session& operator=(X11Session&& other) noexcept;
  ~X11Session();

  // The root screen's default depth/visual, needed to create windows.
  const xcb_screen_t* screen() const;
  int screen_number = 0;
};

// Connects to $DISPLAY and interns the session's atoms (all requests first, then
// the replies in order). Absent on any failure; reports nothing.
std::optional<X11Session> x11_connect();

// Interns one atom on an open connection (only-if-exists false).
std::optional<std::uint32_t> intern_atom(xcb_connection_t* connection, std::string_view name);

}  // namespace quendaro
