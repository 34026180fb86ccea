// The change counter and its watcher on a real X server. Runs as its own
// program: the watcher is process-wide and its first start is under test.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "support/x11_test_support.hpp"
#include "x11/change_counter.hpp"
#include "x11/session.hpp"

namespace quendaro {
namespace {

using namespace std::chrono_literals;

int thread_count() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

// Takes CLIPBOARD with a window of its own connection; closing it gives the
// selection up without a SetSelectionOwner.
class RawOwner {
 public:
  RawOwner() : session_(x11_connect()) {
    window_ = xcb_generate_id(session_->connection);
    xcb_create_window(session_->connection, XCB_COPY_FROM_PARENT, window_, session_->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  }
  void take() { set_owner(window_); }
  void clear() { set_owner(XCB_NONE); }

 private:
  void set_owner(xcb_window_t owner) {
    xcb_set_selection_owner(session_->connection, owner, session_->clipboard_atom, XCB_CURRENT_TIME);
    testing::sync(session_->connection);
  }
  std::optional<X11Session> session_;
  xcb_window_t window_;
};

TEST(ChangeCounter, FirstCallsStartExactlyOneWatcherAndSkipTheCurrentOwner) {
  RawOwner before_start;
  before_start.take();  // contents present before the program looks are not counted

  const int threads_before = thread_count();
  std::vector<std::thread> callers;
  std::vector<std::uint64_t> seen(8, 99);
  for (int i = 0; i < 8; ++i) callers.emplace_back([&seen, i] { seen[i] = clipboard_change_count(); });
  for (auto& t : callers) t.join();
  for (auto value : seen) EXPECT_EQ(value, 0u);
  EXPECT_EQ(thread_count(), threads_before + 1);

  // Owner changes are counted once the watcher has subscribed; retry the
  // first change until then.
  RawOwner owner;
  ASSERT_TRUE(testing::wait_until([&] {
    owner.take();
    return testing::wait_until([] { return clipboard_change_count() > 0; }, 20ms);
  }));
  const std::uint64_t base = clipboard_change_count();
  RawOwner other;
  other.take();
  owner.take();
  ASSERT_TRUE(testing::wait_until([&] { return clipboard_change_count() == base + 2; }));

  owner.clear();  // SetSelectionOwner to None is a change too
  ASSERT_TRUE(testing::wait_until([&] { return clipboard_change_count() == base + 3; }));

  {
    RawOwner closing;
    closing.take();
    ASSERT_TRUE(testing::wait_until([&] { return clipboard_change_count() == base + 4; }));
  }  // its connection closes: the owner reverts to None without a notification
  other.take();
  ASSERT_TRUE(testing::wait_until([&] { return clipboard_change_count() >= base + 5; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(clipboard_change_count(), base + 5);
}

TEST(ChangeCounterDeathTest, WithoutADisplayTheWatcherLogsAndRetries) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        const std::uint64_t first = clipboard_change_count();
        std::this_thread::sleep_for(100ms);
        std::_Exit(first == 0 && clipboard_change_count() == 0 ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "quendaro: lost the X11 connection for the clipboard; retrying");
}

TEST(X11Connect, InternsTheSevenAtomsByName) {
  auto session = x11_connect();
  ASSERT_TRUE(session);
  xcb_connection_t* c = session->connection;
  const std::pair<std::uint32_t, std::string> expected[] = {
      {session->clipboard_atom, "CLIPBOARD"},
      {session->targets_atom, "TARGETS"},
      {session->own_targets_atom, "QUENDARO_TARGETS"},
      {session->active_window_atom, "_NET_ACTIVE_WINDOW"},
      {session->wm_icon_atom, "_NET_WM_ICON"},
      {session->wm_pid_atom, "_NET_WM_PID"},
      {session->password_hint_atom, "x-kde-passwordManagerHint"},
  };
  for (const auto& [atom, name] : expected) {
    auto* reply = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr);
    ASSERT_TRUE(reply);
    EXPECT_EQ(std::string(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply)), name);
    std::free(reply);
  }
  EXPECT_EQ(session->root, session->screen()->root);

  // A moved-from session no longer owns the connection.
  X11Session moved = std::move(*session);
  EXPECT_EQ(session->connection, nullptr);
  EXPECT_FALSE(xcb_connection_has_error(moved.connection));
}

}  // namespace
}  // namespace quendaro
