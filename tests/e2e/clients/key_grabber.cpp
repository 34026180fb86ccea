// Holds a passive grab of one key combination on the root window, as another
// application's global shortcut would. Usage: key_grabber KEYSYM_HEX MODMASK
// [--until-grabbed] (MODMASK in X11 bits: Shift 1, Control 4, Mod1 8, Mod4
// 64). Prints {"grabbed":true} once the server has accepted the grab, then
// waits. With --until-grabbed a refusal is not the end: it tries again at
// once until the combination is free for a moment.
#include <xcb/xcb.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const uint32_t keysym = strtoul(argv[1], nullptr, 16);
  const uint16_t mods = static_cast<uint16_t>(strtoul(argv[2], nullptr, 0));
  int screen_no = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_no);
  if (xcb_connection_has_error(c)) return 1;
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
  auto* km = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1), nullptr);
  if (!km) return 1;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(km);
  const int n = xcb_get_keyboard_mapping_keysyms_length(km);
  const int per = km->keysyms_per_keycode ? km->keysyms_per_keycode : 1;
  xcb_keycode_t code = 0;
  for (int i = 0; i < n && !code; ++i)
    if (syms[i] == keysym) code = setup->min_keycode + i / per;
  free(km);
  if (!code) return 1;
  const bool until_grabbed = argc > 3 && std::string(argv[3]) == "--until-grabbed";
  // The usual lock-key variants too, so no variant is left for another grab.
  for (;;) {
    bool refused = false;
    for (uint16_t extra : {0, 2, 16, 18}) {
      xcb_generic_error_t* err = xcb_request_check(
          c, xcb_grab_key_checked(c, 1, screen->root, mods | extra, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
      free(err);
      if (err) {
        refused = true;
        break;
      }
    }
    if (!refused) break;
    if (!until_grabbed) {
      printf("{\"grabbed\":false}\n");
      fflush(stdout);
      return 1;
    }
    xcb_ungrab_key(c, code, screen->root, XCB_MOD_MASK_ANY);
  }
  printf("{\"grabbed\":true}\n");
  fflush(stdout);
  while (xcb_generic_event_t* ev = xcb_wait_for_event(c)) free(ev);
  return 0;
}
