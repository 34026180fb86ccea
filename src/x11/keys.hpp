#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "x11/session.hpp"

namespace quendaro {

inline constexpr std::uint32_t kKeysymV = 0x76;
inline constexpr std::uint32_t kKeysymControlL = 0xFFE3;
inline constexpr std::uint32_t kKeysymShiftL = 0xFFE1;
inline constexpr std::uint32_t kKeysymShiftR = 0xFFE2;

// One snapshot of the server's keyboard mapping (GetKeyboardMapping): each
// keycode from `min_keycode` on has `keysyms_per_keycode` columns.
struct KeyboardMap {
  std::uint8_t min_keycode = 8;
  int keysyms_per_keycode = 0;
  std::vector<std::uint32_t> keysyms;

  // 0 (NoSymbol) outside the map.
  std::uint32_t keysym_at(std::uint8_t keycode, int column) const;
  // Every keycode that carries the keysym in the first group (columns 0 and
  // 1); when none does, every keycode that carries it in any column. In
  // keycode order.
  std::vector<std::uint8_t> keycodes_for(std::uint32_t keysym) const;
};

// Asks the server for the whole mapping; absent when it does not answer.
std::optional<KeyboardMap> load_keyboard_map(xcb_connection_t* connection);

// The first of `KeyboardMap::keycodes_for`, with the mapping looked up anew.
// Takes no lock.
std::optional<std::uint8_t> keycode_for_keysym(const X11Session& session, std::uint32_t keysym);
// The same on the session in X11_SHARED_CONNECTION; the caller holds its
// mutex with a session in it (none otherwise).
std::optional<std::uint8_t> keycode_for_keysym(std::uint32_t keysym);

// QueryKeymap: bit (k % 8) of byte (k / 8) is set while keycode k is down.
std::optional<std::array<std::uint8_t, 32>> query_keymap(const X11Session& session);
inline bool key_is_down(const std::array<std::uint8_t, 32>& keymap, std::uint8_t keycode) {
  return (keymap[keycode / 8] >> (keycode % 8)) & 1;
}

enum class KeyAction : std::uint8_t { press = 2, release = 3 };

// Sends one XTEST FakeInput key event (time CurrentTime, on the root
// window). False when XTEST is missing or the request cannot be sent; no
// reply is awaited.
bool send_fake_key(const X11Session& session, KeyAction action, std::uint8_t keycode);

// GetInputFocus with its reply: returns once the server has processed every
// earlier request on this connection.
bool sync_with_server(const X11Session& session);

}  // namespace quendaro
