#pragma once
// What both test peers need first: a connection to $DISPLAY with its screen,
// and atoms by name.
#include <xcb/xcb.h>

#include <cstdlib>
#include <string_view>

namespace quendaro::peer {

inline xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.data()), nullptr);
  xcb_atom_t a = reply ? reply->atom : XCB_NONE;
  std::free(reply);
  return a;
}

// The default screen of $DISPLAY, or null (and no connection kept) on failure.
inline xcb_screen_t* connect_default_screen(xcb_connection_t*& c) {
  int screen_number = 0;
  c = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    c = nullptr;
    return nullptr;
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int s = 0; s < screen_number; ++s) xcb_screen_next(&it);
  return it.data;
}

}  // namespace quendaro::peer
