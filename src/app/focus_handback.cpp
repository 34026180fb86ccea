/*
 * Asks the window manager, through the shared X11 connection, to activate the window that had
 * focus before the panel. The connection's mutex is held while the client message is built, sent
 * and flushed. If the flush fails, or the connection reports an error,
 * check_shared_connection_locked is called while the lock is still held.
 */
#include "app/focus_handback.hpp"

#include <xcb/xcb.h>

#include <mutex>

namespace quendaro {

void hand_focus_back(const Focus& target) {
  // Checked before locking, so no message is sent for a window that is already active.
  if (active_window() == target) return;
  std::lock_guard lock(X11_SHARED_CONNECTION.mutex);
  X11Session* session = shared_session_locked();
  if (!session) return;
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.sequence = 0;
  ev.window = target.window;
  ev.type = session->active_window_atom;
  ev.data.data32[0] = 2;  // source indication: pager, so the WM also raises it
  ev.data.data32[1] = 0;  // current time
  ev.data.data32[2] = 0;
  // Sent to the root window with both substructure masks, as EWMH requires, so the window manager
  // receives the request.
  xcb_void_cookie_t cookie = xcb_send_event(session->connection, 0, session->root,
                                            XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                                            reinterpret_cast<const char*>(&ev));
  (void)cookie;
  if (xcb_flush(session->connection) <= 0 || xcb_connection_has_error(session->connection))
    check_shared_connection_locked();
}

}  // namespace quendaro
