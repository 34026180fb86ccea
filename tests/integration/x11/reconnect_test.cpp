// A restarted X server: the shared connection is dropped and made anew, the
// watcher reconnects and counts again. Runs its own Xvfb, which it restarts.
#include <gtest/gtest.h>

#include <csignal>

#include "support/x11_test_support.hpp"
#include "x11/change_counter.hpp"
#include "x11/window_queries.hpp"

namespace quendaro {
namespace {

using namespace std::chrono_literals;

// An Xvfb on a display of its own; the same display number when given.
class OwnXServer {
 public:
  explicit OwnXServer(std::string display = {}) {
    std::vector<std::string> argv = {"Xvfb"};
    if (display.empty()) {
      argv.insert(argv.end(), {"-displayfd", "1"});
    } else {
      argv.push_back(display);
    }
    argv.insert(argv.end(), {"-screen", "0", "64x64x24", "-nolisten", "tcp", "-noreset"});
    server_ = std::make_unique<testing::PeerProcess>(argv);
    if (display.empty()) {
      auto line = server_->read_line(10s);
      if (line) display_ = ":" + *line;
    } else {
      display_ = display;
      setenv("DISPLAY", display_.c_str(), 1);
      testing::wait_until([] { return !!x11_connect(); }, 10s);
    }
  }
  const std::string& display() const { return display_; }
  void stop() { server_.reset(); }

 private:
  std::unique_ptr<testing::PeerProcess> server_;
  std::string display_;
};

bool shared_session_present() {
  std::lock_guard lock(X11_SHARED_CONNECTION.mutex);
  return X11_SHARED_CONNECTION.session.has_value();
}

// Takes CLIPBOARD once on a short connection of its own.
void change_owner() {
  auto session = x11_connect();
  if (!session) return;
  const xcb_window_t window = xcb_generate_id(session->connection);
  xcb_create_window(session->connection, XCB_COPY_FROM_PARENT, window, session->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_set_selection_owner(session->connection, window, session->clipboard_atom, XCB_CURRENT_TIME);
  testing::sync(session->connection);
}

TEST(Reconnect, SharedConnectionAndWatcherSurviveAServerRestart) {
  std::signal(SIGPIPE, SIG_IGN);  // as the program does: a dead server is an error, not a signal
  OwnXServer first;
  ASSERT_FALSE(first.display().empty());
  setenv("DISPLAY", first.display().c_str(), 1);

  EXPECT_FALSE(active_window());  // no window manager: no _NET_ACTIVE_WINDOW
  EXPECT_TRUE(shared_session_present());
  clipboard_change_count();
  ASSERT_TRUE(testing::wait_until([] {
    const std::uint64_t before = clipboard_change_count();
    change_owner();
    return testing::wait_until([&] { return clipboard_change_count() != before; }, 20ms);
  }));

  const std::string display = first.display();
  first.stop();
  EXPECT_FALSE(window_class_names(1));
  EXPECT_FALSE(shared_session_present());  // the failed query's check dropped it

  OwnXServer second(display);
  EXPECT_FALSE(active_window());
  EXPECT_TRUE(shared_session_present());  // the next use connected anew

  // The watcher retries every 2 s and then counts again.
  const std::uint64_t before = clipboard_change_count();
  EXPECT_TRUE(testing::wait_until(
      [&] {
        change_owner();
        return testing::wait_until([&] { return clipboard_change_count() != before; }, 50ms);
      },
      8s));
}

}  // namespace
}  // namespace quendaro
