#include "shell/global_shortcut.hpp"
#include "x11/display.hpp"
#include "x11/keys.hpp"
#include "x11/session.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quendaro {
namespace {

using namespace std::chrono_literals;

struct Event {
  std::string text;
  ShortcutState state;
  bool operator==(const Event&) const = default;
};

void PrintTo(const Event& e, std::ostream* os) {
  *os << e.text << (e.state == ShortcutState::Pressed ? " pressed" : " released");
}

void xdotool(const std::string& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; }

// Another X client: a connection of its own that grabs keys on the root
// window, as a different application would.
class OtherClient {
 public:
  OtherClient() {
    conn_ = quendaro::x11_open_display(nullptr);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
  }
  ~OtherClient() { xcb_disconnect(conn_); }
  // Grabs `keycode` with exactly `modifiers`.
  bool grab_code(xcb_keycode_t keycode, uint16_t modifiers) {
    auto* err = xcb_request_check(
        conn_, xcb_grab_key_checked(conn_, 0, root_, modifiers, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    free(err);
    return !err;
  }
  // Grabs the key that types `keysym` with exactly `modifiers`.
  bool grab(uint32_t keysym, uint16_t modifiers) {
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    auto* map = xcb_get_keyboard_mapping_reply(
        conn_, xcb_get_keyboard_mapping(conn_, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1),
        nullptr);
    xcb_keycode_t code = 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
    for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(map) && !code; ++i)
      if (syms[i] == keysym) code = static_cast<xcb_keycode_t>(setup->min_keycode + i / map->keysyms_per_keycode);
    free(map);
    auto* err = xcb_request_check(
        conn_, xcb_grab_key_checked(conn_, 0, root_, modifiers, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    free(err);
    return code && !err;
  }

 private:
  xcb_connection_t* conn_;
  xcb_window_t root_;
};

class GlobalShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = GlobalShortcut::create([this](const std::string& text, ShortcutState state) {
      std::chrono::milliseconds late{0};
      {
        std::lock_guard lock(mutex_);
        events_.push_back({text, state});
        cv_.notify_all();
        if (state == ShortcutState::Pressed) late = std::exchange(late_after_press_, 0ms);
      }
      // The facility's thread held up, as on a busy machine: what the server
      // sends meanwhile waits to be read.
      std::this_thread::sleep_for(late);
    });
    ASSERT_TRUE(created) << created.error();
    shortcut_ = std::move(*created);
  }

  // Waits until `count` events arrived (or `bound` passed) and returns them all.
  std::vector<Event> wait_for(size_t count, std::chrono::milliseconds bound = 5s) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, bound, [&] { return events_.size() >= count; });
    return events_;
  }

  std::unique_ptr<GlobalShortcut> shortcut_;
  std::mutex mutex_;
  std::chrono::milliseconds late_after_press_{0};  // how long the next press holds the facility up
  std::condition_variable cv_;
  std::vector<Event> events_;
};

const std::string kDefault = "CommandOrControl+Shift+V";
const Event kPressed{kDefault, ShortcutState::Pressed};
const Event kReleased{kDefault, ShortcutState::Released};

TEST_F(GlobalShortcutTest, EachPressFiresPressedAndReleasedOnce) {
  ASSERT_TRUE(shortcut_->register_shortcut(kDefault));
  xdotool("key ctrl+shift+v");
  EXPECT_EQ(wait_for(2), (std::vector<Event>{kPressed, kReleased}));
  xdotool("key ctrl+shift+v");
  EXPECT_EQ(wait_for(4), (std::vector<Event>{kPressed, kReleased, kPressed, kReleased}));
}

TEST_F(GlobalShortcutTest, FiresWithCapsLockAndNumLockOn) {
  ASSERT_TRUE(shortcut_->register_shortcut(kDefault));
  const std::vector<std::string> locks[] = {{"Caps_Lock"}, {"Num_Lock"}, {"Caps_Lock", "Num_Lock"}};
  size_t expected = 0;
  for (const auto& keys : locks) {
    struct LocksOn {  // toggles the locks off again even when a check fails
      const std::vector<std::string>& keys;
      explicit LocksOn(const std::vector<std::string>& k) : keys(k) { toggle(); }
      ~LocksOn() { toggle(); }
      void toggle() {
        for (const auto& k : keys) std::system(("xdotool key " + k).c_str());
      }
    } on(keys);
    xdotool("key ctrl+shift+v");
    expected += 2;
    auto got = wait_for(expected);
    ASSERT_EQ(got.size(), expected) << keys.size() << " lock(s) on, starting with " << keys[0];
    EXPECT_EQ(got[expected - 2], kPressed);
    EXPECT_EQ(got[expected - 1], kReleased);
  }
}

TEST_F(GlobalShortcutTest, HeldKeyFiresOnceDespiteAutoRepeat) {
  ASSERT_TRUE(shortcut_->register_shortcut(kDefault));
  // The server's repeat delay is 660 ms; hold well past it.
  xdotool("keydown ctrl+shift+v sleep 1.2 keyup v sleep 0.05 keyup ctrl+shift");
  EXPECT_EQ(wait_for(2), (std::vector<Event>{kPressed, kReleased}));
  // A sentinel press proves no late repeat is still on its way.
  xdotool("key ctrl+shift+v");
  EXPECT_EQ(wait_for(4), (std::vector<Event>{kPressed, kReleased, kPressed, kReleased}));
}

// The repeats of a held key read only after it was let go still fire
// nothing: the key is up by then, so only the repeat's own pair tells it.
TEST_F(GlobalShortcutTest, HeldKeyFiresOnceWhenItsEventsAreReadLate) {
  ASSERT_TRUE(shortcut_->register_shortcut(kDefault));
  {
    std::lock_guard lock(mutex_);
    late_after_press_ = 2500ms;
  }
  xdotool("keydown ctrl+shift+v sleep 1.2 keyup v sleep 0.05 keyup ctrl+shift");
  EXPECT_EQ(wait_for(2), (std::vector<Event>{kPressed, kReleased}));
  xdotool("key ctrl+shift+v");
  EXPECT_EQ(wait_for(4), (std::vector<Event>{kPressed, kReleased, kPressed, kReleased}));
}

TEST_F(GlobalShortcutTest, OtherModifiersAndKeyNames) {
  ASSERT_TRUE(shortcut_->register_shortcut("Super+Alt+F5"));
  ASSERT_TRUE(shortcut_->register_shortcut("ctrl + digit1"));
  xdotool("key super+alt+F5");
  xdotool("key ctrl+1");
  EXPECT_EQ(wait_for(4), (std::vector<Event>{{"Super+Alt+F5", ShortcutState::Pressed},
                                             {"Super+Alt+F5", ShortcutState::Released},
                                             {"ctrl + digit1", ShortcutState::Pressed},
                                             {"ctrl + digit1", ShortcutState::Released}}));
}

TEST_F(GlobalShortcutTest, UnregisterAllStopsFiring) {
  ASSERT_TRUE(shortcut_->register_shortcut(kDefault));
  ASSERT_TRUE(shortcut_->unregister_all());
  ASSERT_TRUE(shortcut_->register_shortcut("Ctrl+Shift+B"));
  xdotool("key ctrl+shift+v");
  xdotool("key ctrl+shift+b");  // sentinel: arrives after any V event would
  auto got = wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, "Ctrl+Shift+B");
  // Registering the same combination again after unregistering works.
  ASSERT_TRUE(shortcut_->unregister_all());
  EXPECT_TRUE(shortcut_->register_shortcut(kDefault));
}

TEST_F(GlobalShortcutTest, CombinationGrabbedByAnotherClientIsRefused) {
  constexpr uint16_t kCtrlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
  {
    OtherClient other;
    ASSERT_TRUE(other.grab('k', kCtrlAlt));
    auto registered = shortcut_->register_shortcut("Ctrl+Alt+KeyK");
    ASSERT_FALSE(registered);
    EXPECT_NE(registered.error().find("Ctrl+Alt+KeyK"), std::string::npos) << registered.error();
  }
  // Only the Caps Lock variant is taken: the refusal must release the
  // variants that were grabbed before it, so a third client gets them.
  {
    OtherClient other;
    ASSERT_TRUE(other.grab('k', kCtrlAlt | XCB_MOD_MASK_LOCK));
    EXPECT_FALSE(shortcut_->register_shortcut("Ctrl+Alt+KeyK"));
    OtherClient third;
    EXPECT_TRUE(third.grab('k', kCtrlAlt));
  }
  // Once the other clients are gone the combination is free.
  EXPECT_TRUE(shortcut_->register_shortcut("Ctrl+Alt+KeyK"));
  xdotool("key ctrl+alt+k");
  EXPECT_EQ(wait_for(2).size(), 2u);
}

// Moves the letter V to another key (as a layout change would) and back.
class MovedKey {
 public:
  MovedKey() : conn_(quendaro::x11_open_display(nullptr)) {
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    min_ = setup->min_keycode;
    auto* map = xcb_get_keyboard_mapping_reply(
        conn_, xcb_get_keyboard_mapping(conn_, min_, setup->max_keycode - min_ + 1), nullptr);
    per_ = map->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
    const int count = xcb_get_keyboard_mapping_keysyms_length(map) / per_;
    for (int k = 0; k < count; ++k) {
      bool empty = true;
      for (int c = 0; c < per_; ++c) empty &= syms[k * per_ + c] == 0;
      if (syms[k * per_] == 'v' && !v_code_) {
        v_code_ = static_cast<xcb_keycode_t>(min_ + k);
        v_syms_.assign(syms + k * per_, syms + (k + 1) * per_);
      }
      if (empty && k > 8) free_code_ = static_cast<xcb_keycode_t>(min_ + k);  // the last unused key
    }
    free(map);
    std::vector<xcb_keysym_t> none(per_, 0);
    set(free_code_, v_syms_);
    set(v_code_, none);
  }
  ~MovedKey() {
    set(v_code_, v_syms_);
    set(free_code_, std::vector<xcb_keysym_t>(per_, 0));
    xcb_disconnect(conn_);
  }
  bool ok() const { return v_code_ && free_code_; }
  xcb_keycode_t old_code() const { return v_code_; }
  xcb_keycode_t new_code() const { return free_code_; }

 private:
  void set(xcb_keycode_t code, const std::vector<xcb_keysym_t>& syms) {
    free(xcb_request_check(conn_, xcb_change_keyboard_mapping_checked(conn_, 1, code, per_, syms.data())));
  }
  xcb_connection_t* conn_;
  xcb_keycode_t min_ = 0, v_code_ = 0, free_code_ = 0;
  int per_ = 0;
  std::vector<xcb_keysym_t> v_syms_;
};

// Waits until `ready` holds, checking every 20 ms, for at most 5 s.
template <class Pred>
bool eventually(Pred ready) {
  for (int i = 0; i < 250; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ready();
}

constexpr uint16_t kCtrlShift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;

TEST_F(GlobalShortcutTest, FollowsKeyboardMappingChanges) {
  ASSERT_TRUE(shortcut_->register_shortcut(kDefault));
  {
    MovedKey moved;
    ASSERT_TRUE(moved.ok());
    // The facility learns of the change asynchronously; press until it fires.
    for (int i = 0; i < 50 && wait_for(0).empty(); ++i) {
      xdotool("key ctrl+shift+v");
      std::unique_lock lock(mutex_);
      cv_.wait_for(lock, 100ms, [&] { return !events_.empty(); });
    }
    EXPECT_FALSE(wait_for(0).empty());
    // The key that no longer types V is released for other clients; the one
    // that does now stays ours.
    OtherClient other;
    EXPECT_TRUE(eventually([&] { return other.grab_code(moved.old_code(), kCtrlShift); }));
    EXPECT_FALSE(other.grab_code(moved.new_code(), kCtrlShift));
  }
}

// A mapping change on an unrelated key, each followed at once by the whole
// combination through XTEST: the grab must never lapse in between. The
// press comes up to 0.2 ms later, a little more each time, so that it meets
// every moment of the facility's handling of the change.
TEST_F(GlobalShortcutTest, PressRightAfterAMappingChangeIsNotLost) {
  ASSERT_TRUE(shortcut_->register_shortcut(kDefault));
  auto session = x11_connect();
  ASSERT_TRUE(session);
  xcb_connection_t* c = session->connection;
  auto map = load_keyboard_map(c);
  ASSERT_TRUE(map);
  const auto v = map->keycodes_for(kKeysymV), ctrl = map->keycodes_for(kKeysymControlL),
             shift = map->keycodes_for(kKeysymShiftL);
  ASSERT_FALSE(v.empty() || ctrl.empty() || shift.empty());
  const int per = map->keysyms_per_keycode;
  xcb_keycode_t unused = 0;
  for (int code = 255; code > map->min_keycode && !unused; --code) {
    bool empty = true;
    for (int col = 0; col < per; ++col) empty &= map->keysym_at(static_cast<uint8_t>(code), col) == 0;
    if (empty) unused = static_cast<xcb_keycode_t>(code);
  }
  ASSERT_NE(unused, 0);

  constexpr int kChanges = 100;
  int lost = 0;
  for (int i = 0; i < kChanges; ++i) {
    const size_t before = wait_for(0).size();
    std::vector<xcb_keysym_t> syms(per, 0);
    syms[0] = 0xffca + i % 2;  // F13, F14
    xcb_change_keyboard_mapping(c, 1, unused, static_cast<uint8_t>(per), syms.data());
    ASSERT_TRUE(sync_with_server(*session));
    std::this_thread::sleep_for(std::chrono::microseconds(8 * (i % 25)));
    for (auto [code, press] :
         {std::pair{ctrl[0], true}, {shift[0], true}, {v[0], true}, {v[0], false}, {shift[0], false}, {ctrl[0], false}})
      ASSERT_TRUE(send_fake_key(*session, press ? KeyAction::press : KeyAction::release, code));
    ASSERT_TRUE(sync_with_server(*session));
    if (wait_for(before + 2, 2s).size() < before + 2) ++lost;
  }
  std::vector<xcb_keysym_t> none(per, 0);
  xcb_change_keyboard_mapping(c, 1, unused, static_cast<uint8_t>(per), none.data());
  sync_with_server(*session);
  EXPECT_EQ(lost, 0) << "of " << kChanges << " presses";
}

TEST(GlobalShortcutCreateTest, NoDisplayIsAnError) {
  const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  setenv("DISPLAY", ":31999", 1);
  auto shortcut = GlobalShortcut::create(nullptr);
  setenv("DISPLAY", display.c_str(), 1);
  ASSERT_FALSE(shortcut);
  EXPECT_FALSE(shortcut.error().empty());
}

TEST_F(GlobalShortcutTest, InvalidTextIsAnError) { EXPECT_FALSE(shortcut_->register_shortcut("Ctrl+Shift")); }

}  // namespace
}  // namespace quendaro
