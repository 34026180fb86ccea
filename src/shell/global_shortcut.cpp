#include "shell/global_shortcut.hpp"

#include "x11/display.hpp"
#include "x11/keys.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace quendaro {
namespace {

constexpr uint32_t kNumLock = 0xff7f;
constexpr std::array<uint32_t, 4> kAltSyms{0xffe9, 0xffea, 0xffe7, 0xffe8};  // Alt_L/R, Meta_L/R
constexpr std::array<uint32_t, 2> kSuperSyms{0xffeb, 0xffec};                // Super_L/R
constexpr uint16_t kAllModifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 |
                                   XCB_MOD_MASK_2 | XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;

// One passive grab on the root window: a keycode with exact modifiers.
struct KeyGrab {
  xcb_keycode_t keycode = 0;
  uint16_t modifiers = 0;
  bool operator==(const KeyGrab&) const = default;
};

struct Grab {
  std::string text;
  Accelerator accelerator;
  uint16_t modifiers = 0;  // real X modifier bits
  std::vector<xcb_keycode_t> keycodes;
  std::vector<KeyGrab> held;  // what the server holds for us, lock variants included
  bool down = false;
};

bool contains(const std::vector<KeyGrab>& grabs, const KeyGrab& g) {
  return std::find(grabs.begin(), grabs.end(), g) != grabs.end();
}

}  // namespace

struct GlobalShortcut::Impl {
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = 0;
  int wake_fd = -1;
  Handler handler;
  std::thread thread;

  std::mutex mutex;  // guards tasks and stopping
  std::deque<std::function<void()>> tasks;
  bool stopping = false;

  // Event thread only.
  KeyboardMap keyboard;
  uint16_t alt_mask = XCB_MOD_MASK_1, super_mask = XCB_MOD_MASK_4, num_lock_mask = XCB_MOD_MASK_2;
  std::vector<Grab> grabs;

  ~Impl() {
    if (wake_fd >= 0) close(wake_fd);
    if (conn) xcb_disconnect(conn);
  }

  // Runs `task` on the event thread and waits for it (at once when called
  // from the event thread itself, e.g. inside the handler).
  Expected<void> run(std::function<Expected<void>()> task) {
    if (std::this_thread::get_id() == thread.get_id()) return task();
    auto promise = std::make_shared<std::promise<Expected<void>>>();
    auto future = promise->get_future();
    {
      std::lock_guard lock(mutex);
      if (stopping) return Unexpected{"the global-shortcut facility has stopped"};
      tasks.push_back([task, promise] { promise->set_value(task()); });
    }
    wake();
    return future.get();
  }

  void wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd, &one, sizeof one);
  }

  void load_keyboard() {
    auto mcookie = xcb_get_modifier_mapping(conn);
    if (auto map = load_keyboard_map(conn)) keyboard = std::move(*map);
    if (auto* reply = xcb_get_modifier_mapping_reply(conn, mcookie, nullptr)) {
      const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
      const int per = reply->keycodes_per_modifier;
      uint16_t alt = 0, super = 0, num = 0;
      for (int mod = 3; mod < 8; ++mod) {  // Mod1 .. Mod5
        for (int i = 0; i < per; ++i) {
          xcb_keycode_t code = codes[mod * per + i];
          if (!code) continue;
          for (int col = 0; col < std::min(keyboard.keysyms_per_keycode, 2); ++col) {
            xcb_keysym_t sym = keyboard.keysym_at(code, col);
            uint16_t bit = static_cast<uint16_t>(1u << mod);
            if (sym == kNumLock) num |= bit;
            for (auto s : kAltSyms)
              if (sym == s) alt |= bit;
            for (auto s : kSuperSyms)
              if (sym == s) super |= bit;
          }
        }
      }
      if (alt) alt_mask = alt;
      if (super) super_mask = super;
      num_lock_mask = num;  // may be none
      free(reply);
    }
  }

  uint16_t x_modifiers(unsigned mods) const {
    uint16_t m = 0;
    if (mods & kModShift) m |= XCB_MOD_MASK_SHIFT;
    if (mods & kModControl) m |= XCB_MOD_MASK_CONTROL;
    if (mods & kModAlt) m |= alt_mask;
    if (mods & kModSuper) m |= super_mask;
    return m;
  }

  // The lock states a grab must also cover.
  std::vector<uint16_t> lock_variants() const {
    std::vector<uint16_t> v{0, XCB_MOD_MASK_LOCK};
    if (num_lock_mask) {
      v.push_back(num_lock_mask);
      v.push_back(num_lock_mask | XCB_MOD_MASK_LOCK);
    }
    return v;
  }

  // The passive grabs `keycodes` with `modifiers` need under the current map.
  std::vector<KeyGrab> key_grabs(const std::vector<xcb_keycode_t>& keycodes, uint16_t modifiers) const {
    std::vector<KeyGrab> out;
    for (auto code : keycodes)
      for (auto extra : lock_variants()) out.push_back({code, static_cast<uint16_t>(modifiers | extra)});
    return out;
  }

  void release(const std::vector<KeyGrab>& grabs) {
    for (const auto& k : grabs) xcb_ungrab_key(conn, k.keycode, root, k.modifiers);
  }

  // Grabs each of `wanted`; returns those the server refused.
  std::vector<KeyGrab> take(const std::vector<KeyGrab>& wanted) {
    std::vector<xcb_void_cookie_t> cookies;
    for (const auto& k : wanted)
      cookies.push_back(
          xcb_grab_key_checked(conn, 0, root, k.modifiers, k.keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    std::vector<KeyGrab> refused;
    for (size_t i = 0; i < cookies.size(); ++i) {
      if (xcb_generic_error_t* err = xcb_request_check(conn, cookies[i])) {
        refused.push_back(wanted[i]);
        free(err);
      }
    }
    return refused;
  }

  // Makes every passive grab of `g`; on any refusal releases the ones made.
  Expected<void> grab(Grab& g) {
    g.modifiers = x_modifiers(g.accelerator.modifiers);
    g.keycodes = keyboard.keycodes_for(g.accelerator.keysym);
    if (g.keycodes.empty()) return Unexpected{"no key on this keyboard for \"" + g.text + "\""};
    const std::vector<KeyGrab> wanted = key_grabs(g.keycodes, g.modifiers);
    const bool refused = !take(wanted).empty();
    if (xcb_connection_has_error(conn)) return Unexpected{"the X connection was lost"};
    if (refused) {
      release(wanted);
      xcb_flush(conn);
      return Unexpected{"\"" + g.text + "\" is already grabbed by another application"};
    }
    g.held = wanted;
    return {};
  }

  Expected<void> do_register(const std::string& text, const Accelerator& acc) {
    for (const auto& g : grabs)
      if (g.accelerator == acc) return Unexpected{"\"" + text + "\" is already registered"};
    Grab g;
    g.text = text;
    g.accelerator = acc;
    if (auto grabbed = grab(g); !grabbed) return grabbed;
    grabs.push_back(std::move(g));
    return {};
  }

  Expected<void> do_unregister_all() {
    for (const auto& g : grabs) release(g.held);
    grabs.clear();
    // A round trip makes sure the server has released the keys.
    free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
    if (xcb_connection_has_error(conn)) return Unexpected{"the X connection was lost"};
    return {};
  }

  // A press that arrives while a key is ungrabbed goes to the focused
  // application, so grabs the new map keeps stay as they are, new ones are
  // made before the old ones go, and only keys no longer needed are released.
  void remap() {
    load_keyboard();
    for (auto& g : grabs) {
      g.modifiers = x_modifiers(g.accelerator.modifiers);
      g.keycodes = keyboard.keycodes_for(g.accelerator.keysym);  // none: the key vanished, nothing stays grabbed
      const std::vector<KeyGrab> wanted = key_grabs(g.keycodes, g.modifiers);
      if (wanted == g.held) continue;
      std::vector<KeyGrab> added, gone;
      for (const auto& k : wanted)
        if (!contains(g.held, k)) added.push_back(k);
      for (const auto& k : g.held)
        if (!contains(wanted, k)) gone.push_back(k);
      const std::vector<KeyGrab> refused = take(added);
      release(gone);
      g.held.clear();
      for (const auto& k : wanted)
        if (!contains(refused, k)) g.held.push_back(k);
    }
  }

  Grab* find_pressed(xcb_keycode_t code, uint16_t state) {
    uint16_t clean = state & kAllModifiers & ~(XCB_MOD_MASK_LOCK | num_lock_mask);
    for (auto& g : grabs)
      if (g.modifiers == clean)
        for (auto c : g.keycodes)
          if (c == code) return &g;
    return nullptr;
  }

  bool key_is_down(xcb_keycode_t code) {
    auto* reply = xcb_query_keymap_reply(conn, xcb_query_keymap(conn), nullptr);
    if (!reply) return false;
    bool down = (reply->keys[code / 8] >> (code % 8)) & 1;
    free(reply);
    return down;
  }

  Grab* find_down(xcb_keycode_t code) {
    for (auto& g : grabs)
      if (g.down)
        for (auto c : g.keycodes)
          if (c == code) return &g;
    return nullptr;
  }

  // Handles every event that is waiting, including those a handler's own
  // requests made xcb read into its queue, so that poll() never sleeps on
  // events already read from the socket.
  void process_events() {
    while (process_batch()) {
    }
    xcb_flush(conn);
  }

  bool process_batch() {
    std::vector<xcb_generic_event_t*> batch;
    while (auto* e = xcb_poll_for_event(conn)) batch.push_back(e);
    if (batch.empty()) return false;
    for (size_t i = 0; i < batch.size(); ++i) {
      const uint8_t type = batch[i]->response_type & 0x7f;
      if (type == XCB_KEY_PRESS) {
        auto* ev = reinterpret_cast<xcb_key_press_event_t*>(batch[i]);
        Grab* g = find_pressed(ev->detail, ev->state);
        if (!g || g->down) continue;  // a repeat while held fires nothing
        g->down = true;
        if (handler) handler(g->text, ShortcutState::Pressed);
      } else if (type == XCB_KEY_RELEASE) {
        auto* ev = reinterpret_cast<xcb_key_release_event_t*>(batch[i]);
        Grab* g = find_down(ev->detail);
        if (!g) continue;
        // Auto-repeat sends a release and a new press of the key with the
        // same time while it is held. When this thread runs late the key may
        // be up by now although the pair is a repeat, so the pair is looked
        // for first; the key map tells the rest, whose press was not read yet.
        if (i + 1 == batch.size())
          if (auto* more = xcb_poll_for_event(conn)) batch.push_back(more);
        if (i + 1 < batch.size() && (batch[i + 1]->response_type & 0x7f) == XCB_KEY_PRESS) {
          auto* next = reinterpret_cast<xcb_key_press_event_t*>(batch[i + 1]);
          if (next->detail == ev->detail && next->time == ev->time) continue;
        }
        if (key_is_down(ev->detail)) continue;
        g->down = false;
        if (handler) handler(g->text, ShortcutState::Released);
      } else if (type == XCB_MAPPING_NOTIFY) {
        auto* ev = reinterpret_cast<xcb_mapping_notify_event_t*>(batch[i]);
        if (ev->request != XCB_MAPPING_POINTER) remap();
      }
    }
    for (auto* e : batch) free(e);
    return true;
  }

  void loop() {
    for (;;) {
      std::deque<std::function<void()>> todo;
      {
        std::lock_guard lock(mutex);
        todo.swap(tasks);
        if (stopping && todo.empty()) return;
      }
      for (auto& t : todo) t();
      const bool x_alive = !xcb_connection_has_error(conn);
      if (x_alive) process_events();
      pollfd fds[2] = {{wake_fd, POLLIN, 0}, {x_alive ? xcb_get_file_descriptor(conn) : -1, POLLIN, 0}};
      poll(fds, 2, -1);
      if (fds[0].revents & POLLIN) {
        uint64_t n;
        [[maybe_unused]] ssize_t r = read(wake_fd, &n, sizeof n);
      }
    }
  }
};

GlobalShortcut::GlobalShortcut(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Expected<std::unique_ptr<GlobalShortcut>> GlobalShortcut::create(Handler handler) {
  auto impl = std::make_unique<Impl>();
  int screen_num = 0;
  impl->conn = x11_open_display(&screen_num);
  if (xcb_connection_has_error(impl->conn)) {
    return Unexpected{"could not connect to the X display"};
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(impl->conn));
  for (int i = 0; i < screen_num && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    return Unexpected{"the X display has no screen"};
  }
  impl->root = it.data->root;
  impl->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) {
    return Unexpected{"could not create an event descriptor"};
  }
  impl->handler = std::move(handler);
  impl->load_keyboard();
  Impl* raw = impl.get();
  try {
    impl->thread = std::thread([raw] { raw->loop(); });
  } catch (const std::system_error&) {
    return Unexpected{"could not start the global-shortcut thread"};
  }
  return std::unique_ptr<GlobalShortcut>(new GlobalShortcut(std::move(impl)));
}

GlobalShortcut::~GlobalShortcut() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake();
  if (impl_->thread.joinable()) impl_->thread.join();
}

Expected<void> GlobalShortcut::register_shortcut(const std::string& text, const Accelerator& accelerator) {
  return impl_->run([this, text, accelerator] { return impl_->do_register(text, accelerator); });
}

Expected<void> GlobalShortcut::register_shortcut(const std::string& text) {
  auto acc = parse_accelerator(text);
  if (!acc) return Unexpected{"\"" + text + "\" is not a valid accelerator"};
  return register_shortcut(text, *acc);
}

Expected<void> GlobalShortcut::unregister_all() {
  return impl_->run([this] { return impl_->do_unregister_all(); });
}

}  // namespace quendaro
