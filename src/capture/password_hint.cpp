#include "capture/password_hint.hpp"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "x11/session.hpp"
#include "x11/window_queries.hpp"

namespace quendaro {

bool offers_password_hint() {
  std::optional<X11Session> session = x11_connect();
  if (!session) return false;
  xcb_connection_t* c = session->connection;

  // Closing the connection with the session removes this window.
  const xcb_window_t window = xcb_generate_id(c);
  if (window == static_cast<xcb_window_t>(-1)) return false;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, session->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_convert_selection(c, window, session->clipboard_atom, session->targets_atom, session->own_targets_atom,
                        XCB_CURRENT_TIME);
  if (xcb_flush(c) <= 0 || xcb_connection_has_error(c)) return false;

  const auto deadline = std::chrono::steady_clock::now() + kPasswordHintDeadline;
  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() < deadline) {
    xcb_generic_event_t* event = xcb_poll_for_event(c);
    if (!event) {
      if (xcb_connection_has_error(c)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY &&
        reinterpret_cast<xcb_selection_notify_event_t*>(event)->requestor == window)
      answered = true;
    std::free(event);
  }
  if (!answered) return false;

  // A refused conversion leaves no property, and the read gives none.
  const auto targets = get_property_u32(*session, window, session->own_targets_atom, 0, 4096);
  return targets && std::find(targets->begin(), targets->end(), session->password_hint_atom) != targets->end();
}

}  // namespace quendaro
