#include "x11/keys.hpp"

#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>

#include "x11/window_queries.hpp"

namespace quendaro {

std::uint32_t KeyboardMap::keysym_at(std::uint8_t keycode, int column) const {
  if (keycode < min_keycode || column < 0 || column >= keysyms_per_keycode) return 0;
  const std::size_t i = static_cast<std::size_t>(keycode - min_keycode) * keysyms_per_keycode + column;
  return i < keysyms.size() ? keysyms[i] : 0;
}

std::vector<std::uint8_t> KeyboardMap::keycodes_for(std::uint32_t keysym) const {
  std::vector<std::uint8_t> out;
  if (keysyms_per_keycode <= 0) return out;
  const std::size_t count = keysyms.size() / keysyms_per_keycode;
  for (int pass = 0; pass < 2 && out.empty(); ++pass) {
    const int columns = pass == 0 ? std::min(keysyms_per_keycode, 2) : keysyms_per_keycode;
    for (std::size_t k = 0; k < count && min_keycode + k <= 255; ++k) {
      const auto code = static_cast<std::uint8_t>(min_keycode + k);
      for (int column = 0; column < columns; ++column) {
        if (keysym_at(code, column) == keysym) {
          out.push_back(code);
          break;
        }
      }
    }
  }
  return out;
}

std::optional<KeyboardMap> load_keyboard_map(xcb_connection_t* connection) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const xcb_keycode_t min = setup->min_keycode, max = setup->max_keycode;
  xcb_generic_error_t* error = nullptr;
  auto* reply = xcb_get_keyboard_mapping_reply(
      connection, xcb_get_keyboard_mapping(connection, min, static_cast<std::uint8_t>(max - min + 1)), &error);
  std::optional<KeyboardMap> map;
  if (reply && !error) {
    map.emplace();
    map->min_keycode = min;
    map->keysyms_per_keycode = reply->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    map->keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
  }
  std::free(reply);
  std::free(error);
  return map;
}

std::optional<std::uint8_t> keycode_for_keysym(const X11Session& session, std::uint32_t keysym) {
  auto map = load_keyboard_map(session.connection);
  if (!map) return std::nullopt;
  auto codes = map->keycodes_for(keysym);
  if (codes.empty()) return std::nullopt;
  return codes.front();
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
