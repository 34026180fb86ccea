/*
 * Answers window questions (the active window, whether a window belongs to this process, its class
 * name) over one process-wide connection guarded by a mutex. Each query takes the lock, gets the
 * session through shared_session_locked, which connects on demand, then issues one GetProperty and
 * waits for its reply. When a query comes back empty, check_shared_connection_locked probes the
 * connection and drops it if writing fails. The next call then reconnects instead of reusing a
 * dead socket.
 */
#include "x11/window_queries.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "util/utf8.hpp"

namespace quendaro {

SharedX11Connection X11_SHARED_CONNECTION;

std::string debug_text(const Focus& focus) { return "Focus(" + std::to_string(focus.window) + ")"; }

std::string debug_text(const std::optional<Focus>& focus) {
  return focus ? "Some(" + debug_text(*focus) + ")" : "None";
}

X11Session* shared_session_locked() {
  auto& slot = X11_SHARED_CONNECTION.session;
  // A failed connect leaves the slot empty, so each later call tries again.
  if (!slot) slot = x11_connect();
  if (!slot) return nullptr;
  // Nobody waits for events here, but errors of unchecked requests (a fake
  // key on a vanished keycode) still queue up: drop them. Every user of the
  // connection waits for a reply, which reads them off the socket, so only
  // the queue needs looking at; a read here would cost every capture pass a
  // system call.
  while (xcb_generic_event_t* event = xcb_poll_for_queued_event(slot->connection)) std::free(event);
  return &*slot;
}

void check_shared_connection_locked() {
  auto& slot = X11_SHARED_CONNECTION.session;
  if (!slot) return;
  xcb_connection_t* c = slot->connection;
  auto cookie = xcb_get_input_focus(c);
  // Only tests whether a request can still be written; the reply is thrown away when it arrives.
  xcb_discard_reply(c, cookie.sequence);
  // Resetting the optional runs the session destructor, which disconnects.
  if (xcb_flush(c) <= 0 || xcb_connection_has_error(c)) slot.reset();
}

std::optional<std::vector<std::uint32_t>> get_property_u32(const X11Session& session, std::uint32_t window,
                                                           std::uint32_t property, std::uint32_t type,
                                                           std::uint32_t long_length) {
  xcb_connection_t* c = session.connection;
  xcb_generic_error_t* error = nullptr;
  auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, long_length), &error);
  std::optional<std::vector<std::uint32_t>> values;
  if (reply && !error && reply->format == 32) {
    // The value length is in bytes; format 32 means four bytes per item.
    const int count = xcb_get_property_value_length(reply) / 4;
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    values.emplace(data, data + count);
  }
  std::free(reply);
  std::free(error);
  return values;
}

std::optional<Focus> active_window() {
  std::lock_guard lock(X11_SHARED_CONNECTION.mutex);
  X11Session* session = shared_session_locked();
  if (!session) return std::nullopt;
  auto values = get_property_u32(*session, session->root, session->active_window_atom, kAtomWindow, 1);
  // A window of 0 means there is no active window, and it takes the probe path like a failed read.
  if (values && !values->empty() && values->front() != 0) return Focus{values->front()};
  check_shared_connection_locked();
  return std::nullopt;
}

bool active_window_is_own(std::uint32_t window) {
  std::optional<std::vector<std::uint32_t>> values;
  {
    std::lock_guard lock(X11_SHARED_CONNECTION.mutex);
    X11Session* session = shared_session_locked();
    if (!session) return false;
    values = get_property_u32(*session, window, session->wm_pid_atom, kAtomCardinal, 1);
    // Only a failed read triggers the probe; a present but empty or differing value just yields
    // false.
    if (!values) check_shared_connection_locked();
  }
  return values && !values->empty() && values->front() == static_cast<std::uint32_t>(getpid());
}

std::optional<std::string> window_class_names(std::uint32_t window) {
  std::lock_guard lock(X11_SHARED_CONNECTION.mutex);
  X11Session* session = shared_session_locked();
  if (!session) return std::nullopt;
  xcb_connection_t* c = session->connection;
  xcb_generic_error_t* error = nullptr;
  // Reads at most 256 four-byte units (1024 bytes) of WM_CLASS.
  auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, kAtomWmClass, kAtomString, 0, 256), &error);
  std::optional<std::string> result;
  if (reply && !error) {
    std::string_view value(static_cast<const char*>(xcb_get_property_value(reply)),
                           static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    while (!value.empty() && value.back() == '\0') value.remove_suffix(1);
    if (auto nul = value.rfind('\0'); nul != std::string_view::npos) value.remove_prefix(nul + 1);
    if (!value.empty()) result = utf8_lossy(value);
  }
  std::free(reply);
  std::free(error);
  // Also probes when the property exists but leaves nothing after trimming.
  if (!result) check_shared_connection_locked();
  return result;
}

}  // namespace quendaro
