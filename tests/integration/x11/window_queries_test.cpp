// Window queries on the shared connection against openbox and our test window.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/x11_test_support.hpp"
#include "x11/keys.hpp"
#include "x11/window_queries.hpp"

namespace quendaro {
namespace {

using namespace std::chrono_literals;

// quendaro_test_window with the given options; its id once mapped.
class TestWindow {
 public:
  explicit TestWindow(std::vector<std::string> options) : peer_(with_program(std::move(options))) {
    auto line = peer_.read_line(5s);
    if (line && line->rfind("window ", 0) == 0) id_ = static_cast<std::uint32_t>(std::stoul(line->substr(7)));
  }
  std::uint32_t id() const { return id_; }
  bool activate() {
    peer_.write_stdin("activate\n");
    return peer_.read_line(5s) == "active";
  }

 private:
  static std::vector<std::string> with_program(std::vector<std::string> options) {
    options.insert(options.begin(), QUENDARO_TEST_WINDOW);
    return options;
  }
  testing::PeerProcess peer_;
  std::uint32_t id_ = 0;
};

TEST(WindowQueries, ActiveWindowFollowsTheWindowManager) {
  // Windows are made one after the other: openbox focuses a new window on
  // its own schedule, which would race with an activation of an older one.
  TestWindow first({});
  ASSERT_TRUE(first.id());
  ASSERT_TRUE(first.activate());
  EXPECT_TRUE(testing::wait_until([&] { return active_window() == Focus{first.id()}; }));
  TestWindow second({});
  ASSERT_TRUE(second.id());
  ASSERT_TRUE(second.activate());
  EXPECT_TRUE(testing::wait_until([&] { return active_window() == Focus{second.id()}; }));
}

TEST(WindowQueries, OwnWindowIsRecognisedByProcessId) {
  TestWindow ours({"--pid", std::to_string(getpid())});
  TestWindow theirs({});
  TestWindow without_pid({"--no-pid"});
  ASSERT_TRUE(ours.id() && theirs.id() && without_pid.id());
  EXPECT_TRUE(active_window_is_own(ours.id()));
  EXPECT_FALSE(active_window_is_own(theirs.id()));
  EXPECT_FALSE(active_window_is_own(without_pid.id()));
  EXPECT_FALSE(active_window_is_own(0x7ffffff0));  // no such window
}

TEST(WindowQueries, ClassNameIsTheLastStringOfWmClass) {
  const std::string long_value = std::string(1000, 'a') + std::string(1, '\0') + std::string(100, 'b');
  struct Case {
    std::string raw;  // escapes as the test window takes them
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"xterm\\0XTerm\\0", "XTerm"},
      {"foot\\0", "foot"},
      {"NoNulAtAll", "NoNulAtAll"},
      {"\\0\\0", std::nullopt},
      {"", std::nullopt},  // no property at all
      {"app\\0caf\\xe9\\0", "caf\xEF\xBF\xBD"},
      // Cut by the server at 1,024 bytes before the split.
      {std::string(1000, 'a') + "\\0" + std::string(100, 'b'), std::string(23, 'b')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw.substr(0, 40));
    TestWindow window({"--wm-class", c.raw});
    ASSERT_TRUE(window.id());
    EXPECT_EQ(window_class_names(window.id()), c.expected);
  }
}

TEST(WindowQueries, PropertiesOfVanishedWindowsGiveNothingAndKeepTheSession) {
  std::uint32_t gone;
  {
    TestWindow window({"--icon", "16x16"});
    ASSERT_TRUE(window.id());
    gone = window.id();
    std::lock_guard lock(X11_SHARED_CONNECTION.mutex);
    X11Session* session = shared_session_locked();
    ASSERT_TRUE(session);
    auto icon = get_property_u32(*session, window.id(), session->wm_icon_atom, kAtomCardinal, 1 << 20);
    ASSERT_TRUE(icon);
    ASSERT_EQ(icon->size(), 2u + 16 * 16);
    EXPECT_EQ((*icon)[0], 16u);
    // A property of another format is refused.
    EXPECT_FALSE(get_property_u32(*session, window.id(), kAtomWmClass, kAtomString, 256));
  }
  // The server destroys the window when the peer's connection closes, a
  // moment after the peer has exited.
  ASSERT_TRUE(testing::wait_until([gone] {
    auto session = x11_connect();
    if (!session) return false;
    xcb_generic_error_t* error = nullptr;
    std::free(xcb_get_geometry_reply(session->connection, xcb_get_geometry(session->connection, gone), &error));
    const bool vanished = error != nullptr;
    std::free(error);
    return vanished;
  }));
  EXPECT_FALSE(window_class_names(gone));
  EXPECT_FALSE(active_window_is_own(gone));
  std::lock_guard lock(X11_SHARED_CONNECTION.mutex);
  ASSERT_TRUE(X11_SHARED_CONNECTION.session);  // BadWindow does not drop the session
  EXPECT_FALSE(xcb_connection_has_error(X11_SHARED_CONNECTION.session->connection));
}

TEST(WindowQueries, FocusDebugText) {
  EXPECT_EQ(debug_text(Focus{4194305}), "Focus(4194305)");
  EXPECT_EQ(debug_text(std::optional<Focus>(Focus{12})), "Some(Focus(12))");
  EXPECT_EQ(debug_text(std::optional<Focus>()), "None");
}

TEST(Keys, KeycodesComeFromTheKeyboardMapping) {
  std::lock_guard lock(X11_SHARED_CONNECTION.mutex);
  X11Session* session = shared_session_locked();
  ASSERT_TRUE(session);
  auto v = keycode_for_keysym(*session, kKeysymV);
  auto control = keycode_for_keysym(*session, kKeysymControlL);
  auto shift = keycode_for_keysym(*session, kKeysymShiftL);
  ASSERT_TRUE(v && control && shift);
  EXPECT_NE(*v, *control);
  EXPECT_FALSE(keycode_for_keysym(*session, 0x1234567));  // no such keysym on the map
  EXPECT_EQ(keycode_for_keysym(kKeysymV), v);             // the shared session's form

  // A fake press shows in the keymap until its release.
  ASSERT_TRUE(send_fake_key(*session, KeyAction::press, *shift));
  ASSERT_TRUE(sync_with_server(*session));
  auto keymap = query_keymap(*session);
  ASSERT_TRUE(keymap);
  EXPECT_TRUE(key_is_down(*keymap, *shift));
  ASSERT_TRUE(send_fake_key(*session, KeyAction::release, *shift));
  ASSERT_TRUE(sync_with_server(*session));
  keymap = query_keymap(*session);
  ASSERT_TRUE(keymap);
  EXPECT_FALSE(key_is_down(*keymap, *shift));
}

}  // namespace
}  // namespace quendaro
