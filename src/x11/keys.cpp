#include "x11/keys.hpp"

#include <xcb/xtest.h>

#include <cstdlib>

#include "x11/window_queries.hpp"

namespace quendaro {

std::optional<std::uint8_t> keycode_for_keysym(const X11Session& session, std::uint32_t keysym) {
  xcb_connection_t* c = session.connection;
  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_keycode_t min = setup->min_keycode, max = setup->max_keycode;
  xcb_generic_error_t* error = nullptr;
  auto* reply = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, min, static_cast<std::uint8_t>(max - min + 1)), &error);
  std::optional<std::uint8_t> found;
  if (reply && !error) {
    const int per = reply->keysyms_per_keycode ? reply->keysyms_per_keycode : 1;
    const int length = xcb_get_keyboard_mapping_keysyms_length(reply);
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    for (int i = 0; i < length && !found; ++i) {
      if (syms[i] == keysym) found = static_cast<std::uint8_t>(min + i / per);
    }
  }
  std::free(reply);
  std::free(error);
  return found;
}

std::optional<std::uint8_t> keycode_for_keysym(std::uint32_t keysym) {
  const auto& session = X11_SHARED_CONNECTION.session;
  if (!session) return std::nullopt;
  return keycode_for_keysym(*session, keysym);
}

std::optional<std::array<std::uint8_t, 32>> query_keymap(const X11Session& session) {
  xcb_generic_error_t* error = nullptr;
  auto* reply = xcb_query_keymap_reply(session.connection, xcb_query_keymap(session.connection), &error);
  std::optional<std::array<std::uint8_t, 32>> keymap;
  if (reply && !error) {
    keymap.emplace();
    for (int i = 0; i < 32; ++i) (*keymap)[i] = reply->keys[i];
  }
  std::free(reply);
  std::free(error);
  return keymap;
}

bool send_fake_key(const X11Session& session, KeyAction action, std::uint8_t keycode) {
  xcb_connection_t* c = session.connection;
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_test_id);
  if (!ext || !ext->present) return false;
  xcb_test_fake_input(c, static_cast<std::uint8_t>(action), keycode, XCB_CURRENT_TIME, session.root, 0, 0, 0);
  return xcb_flush(c) > 0 && !xcb_connection_has_error(c);
}

bool sync_with_server(const X11Session& session) {
  xcb_generic_error_t* error = nullptr;
  auto* reply = xcb_get_input_focus_reply(session.connection, xcb_get_input_focus(session.connection), &error);
  const bool ok = reply && !error;
  std::free(reply);
  std::free(error);
  return ok;
}

}  // namespace quendaro
