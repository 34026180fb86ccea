// A top-level window for tests with chosen WM_CLASS, _NET_WM_PID and
// _NET_WM_ICON. Prints "window <id>" once mapped; then reads commands from
// standard input: "activate" (asks the window manager to activate it, then
// prints "active" once _NET_ACTIVE_WINDOW names it), "quit" or EOF.
//
//   quendaro_test_window [options]
//     --wm-class TEXT     raw WM_CLASS value; \0 and \xHH escapes allowed
//                         (default "quendaro-test\0QuendaroTest\0"); "" sets none
//     --pid N             _NET_WM_PID value (default: this process); --no-pid for none
//     --icon WxH          append an icon of that size (colour from the size); repeatable
//     --icon-raw N,N,...  append raw 32-bit values to _NET_WM_ICON (malformed icons)
//     --activate          activate at start
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "xcb_peer.hpp"

namespace {

using quendaro::peer::atom;

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      if (text[i + 1] == '0') {
        out.push_back('\0');
        ++i;
        continue;
      }
      if (text[i + 1] == 'x' && i + 3 < text.size()) {
        out.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

xcb_window_t active_window(xcb_connection_t* c, xcb_window_t root, xcb_atom_t net_active) {
  auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, root, net_active, XCB_ATOM_WINDOW, 0, 1), nullptr);
  xcb_window_t w = XCB_NONE;
  if (reply && xcb_get_property_value_length(reply) >= 4)
    w = *static_cast<xcb_window_t*>(xcb_get_property_value(reply));
  std::free(reply);
  return w;
}

void activate(xcb_connection_t* c, xcb_window_t root, xcb_window_t window, xcb_atom_t net_active) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = net_active;
  message.data.data32[0] = 2;  // source: pager, so the window manager obeys at once
  message.data.data32[1] = XCB_CURRENT_TIME;
  for (int i = 0; i < 2500 && active_window(c, root, net_active) != window; ++i) {
    if (i % 100 == 0) {  // repeated: a window manager still busy with the map may drop it
      xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                     reinterpret_cast<const char*>(&message));
      xcb_flush(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string wm_class = std::string("quendaro-test\0QuendaroTest\0", 27);
  long pid = getpid();
  bool with_pid = true, start_active = false;
  std::vector<std::uint32_t> icon;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--wm-class") {
      wm_class = unescape(next());
    } else if (arg == "--pid") {
      pid = std::stol(next());
    } else if (arg == "--no-pid") {
      with_pid = false;
    } else if (arg == "--icon") {
      std::string size = next();
      const std::uint32_t w = std::stoul(size), h = std::stoul(size.substr(size.find('x') + 1));
      icon.push_back(w);
      icon.push_back(h);
      for (std::uint32_t p = 0; p < w * h; ++p) icon.push_back(0xFF000000u | (w * 2654435761u + h));
    } else if (arg == "--icon-raw") {
      std::stringstream values(next());
      for (std::string v; std::getline(values, v, ',');) icon.push_back(std::stoul(v));
    } else if (arg == "--activate") {
      start_active = true;
    } else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return 2;
    }
  }

  xcb_connection_t* c = nullptr;
  const xcb_screen_t* screen = quendaro::peer::connect_default_screen(c);
  if (!screen) return 1;
  const xcb_atom_t net_active = atom(c, "_NET_ACTIVE_WINDOW");
  xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  if (!wm_class.empty()) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, wm_class.size(),
                        wm_class.data());
  }
  if (with_pid) {
    const std::uint32_t value = static_cast<std::uint32_t>(pid);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &value);
  }
  if (!icon.empty()) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_ICON"), XCB_ATOM_CARDINAL, 32, icon.size(),
                        icon.data());
  }
  // A window manager that is still starting may drop the first map request: ask again until mapped.
  for (int attempt = 0; attempt < 2500; ++attempt) {
    if (attempt % 100 == 0) xcb_map_window(c, window);
    auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    if (viewable) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Managed once the window manager has set WM_STATE (it focuses new windows then).
  const xcb_atom_t wm_state = atom(c, "WM_STATE");
  for (int attempt = 0; attempt < 1000; ++attempt) {
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, wm_state, XCB_ATOM_ANY, 0, 1), nullptr);
    const bool managed = reply && reply->type != XCB_NONE;
    std::free(reply);
    if (managed) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (start_active) activate(c, screen->root, window, net_active);
  std::printf("window %u\n", window);
  std::fflush(stdout);

  for (std::string line; std::getline(std::cin, line);) {
    if (line == "quit") break;
    if (line == "activate") {
      activate(c, screen->root, window, net_active);
      std::printf(active_window(c, screen->root, net_active) == window ? "active\n" : "not-active\n");
      std::fflush(stdout);
    }
  }
  xcb_disconnect(c);
  return 0;
}
