// A test window that behaves like an editor receiving a paste: on Ctrl+V or
// Ctrl+Shift+V it reads CLIPBOARD as UTF8_STRING and prints one JSON line
// {"keys":"ctrl+v"|"ctrl+shift+v","text":...}. Usage: paste_recorder CLASS [TITLE]
// The first line printed is {"window":<id>} once the window is mapped.
#include <xcb/xcb.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

namespace {

// Creates the atom if it is absent; a failed request gives XCB_NONE.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(name), name), nullptr);
  xcb_atom_t a = r ? r->atom : XCB_NONE;
  free(r);
  return a;
}

// Flushes after every line so a test reading the pipe sees it at once.
void emit(const nlohmann::json& j) {
  std::string s = j.dump() + "\n";
  fwrite(s.data(), 1, s.size(), stdout);
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: paste_recorder CLASS [TITLE]\n");
    return 2;
  }
  std::string cls = argv[1];
  std::string title = argc > 2 ? argv[2] : "paste recorder";
  int screen_no = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_no);
  if (xcb_connection_has_error(c)) return 1;
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  // Steps to the screen that the display name selected.
  for (int i = 0; i < screen_no; ++i) xcb_screen_next(&it);
  xcb_screen_t* screen = it.data;

  xcb_window_t w = xcb_generate_id(c);
  // Values must follow the bit order of the value mask: background pixel, then event mask.
  // STRUCTURE_NOTIFY brings the MapNotify that triggers the first line.
  uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_PROPERTY_CHANGE |
                                                XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 100, 100, 400, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  // Instance and class, both set to CLASS and each NUL-terminated, the layout that
  // window_class_names parses.
  std::string wm_class = cls + '\0' + cls + '\0';
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, wm_class.size(),
                      wm_class.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, title.size(), title.data());
  uint32_t pid = getpid();
  // Lets the program under test tell this window from its own by comparing process ids.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  xcb_map_window(c, w);
  xcb_flush(c);

  const xcb_atom_t clipboard = atom(c, "CLIPBOARD");
  const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
  // The property on this window where the owner puts the converted text.
  const xcb_atom_t prop = atom(c, "QUENDARO_TEST_PASTE");

  // Keycode of "v" from the keyboard map.
  uint8_t v_code = 0;
  {
    auto* km = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1), nullptr);
    if (km) {
      const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(km);
      int n = xcb_get_keyboard_mapping_keysyms_length(km);
      int per = km->keysyms_per_keycode ? km->keysyms_per_keycode : 1;
      for (int i = 0; i < n && !v_code; ++i)
        if (syms[i] == 0x76) v_code = setup->min_keycode + i / per;
      free(km);
    }
  }

  // Only the first MapNotify prints the window id; later remaps print nothing.
  bool announced = false;
  std::string pending_keys;
  while (xcb_generic_event_t* ev = xcb_wait_for_event(c)) {
    // Masking with 0x7f clears the bit set on events delivered by SendEvent, so synthetic events
    // are handled like real ones.
    switch (ev->response_type & 0x7f) {
      case XCB_MAP_NOTIFY:
        if (!announced) {
          announced = true;
          emit({{"window", w}});
        }
        break;
      case XCB_KEY_PRESS: {
        auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
        // Any state with Control set counts; other modifiers are ignored except Shift below.
        if (k->detail == v_code && (k->state & XCB_MOD_MASK_CONTROL)) {
          pending_keys = (k->state & XCB_MOD_MASK_SHIFT) ? "ctrl+shift+v" : "ctrl+v";
          // The key event's time serves as the request timestamp. pending_keys holds the
          // combination until the reply, and a second press before it arrives overwrites it.
          xcb_convert_selection(c, w, clipboard, utf8, prop, k->time);
          xcb_flush(c);
        }
        break;
      }
      case XCB_SELECTION_NOTIFY: {
        auto* s = reinterpret_cast<xcb_selection_notify_event_t*>(ev);
        std::string text;
        // NONE means the conversion was refused or nobody owns CLIPBOARD; a line with empty text
        // is still printed.
        if (s->property != XCB_NONE) {
          // delete = 1 removes the property after reading, so a later paste cannot see stale data;
          // at most 1 << 20 four-byte units are read.
          auto* r = xcb_get_property_reply(c, xcb_get_property(c, 1, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
                                           nullptr);
          if (r) {
            text.assign(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
            free(r);
          }
        }
        // Exactly one line per SelectionNotify, pairing it with the last recorded key combination.
        emit({{"keys", pending_keys}, {"text", text}});
        break;
      }
      default: break;
    }
    free(ev);
  }
  return 0;
}
