#pragma once
// Shared bits of the X11 desktop tests: waiting for conditions and reading
// the clipboard through xclip.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/peer_process.hpp"
#include "x11/clipboard.hpp"
#include "x11/session.hpp"

namespace quendaro::testing {

template <class Condition>
bool wait_until(Condition&& condition, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Returns once the server has processed every earlier request of `c`.
inline void sync(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

// The window that owns CLIPBOARD now (0: none).
inline std::uint32_t clipboard_owner_window() {
  static std::optional<X11Session> session = x11_connect();
  if (!session) return 0;
  auto* reply = xcb_get_selection_owner_reply(
      session->connection, xcb_get_selection_owner(session->connection, session->clipboard_atom), nullptr);
  const std::uint32_t owner = reply ? reply->owner : 0;
  std::free(reply);
  return owner;
}

// What `xclip -o -t <target>` prints for CLIPBOARD; none when xclip fails.
inline std::optional<std::string> xclip_out(const std::string& target) {
  auto result = run_peer({"xclip", "-o", "-selection", "clipboard", "-t", target}, {}, std::chrono::seconds(10));
  if (!result.status || *result.status != 0) return std::nullopt;
  return result.out;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A text of `size` bytes that differs along its length, so that a lost or
// repeated chunk shows.
inline std::string patterned_text(std::size_t size) {
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; text.size() < size; ++i) text += "line " + std::to_string(i) + " of the big text\n";
  text.resize(size);
  return text;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An xclip that owns CLIPBOARD with `data` under `target` until it is dropped.
class XclipOwner {
 public:
  XclipOwner(const std::string& target, const std::string& data)
      : peer_({"xclip", "-quiet", "-i", "-selection", "clipboard", "-t", target}) {
    const std::uint32_t before = clipboard_owner_window();
    peer_.write_stdin(data);
    peer_.close_stdin();
    ready_ = wait_until([&] { return clipboard_owner_window() != before; });
  }
  bool ready() const { return ready_; }
  PeerProcess& process() { return peer_; }

 private:
  PeerProcess peer_;
  bool ready_ = false;
};

// Our own test owner (tests/support/peers), started with the given options.
class TestOwner {
 public:
  explicit TestOwner(std::vector<std::string> options) : peer_(with_program(std::move(options))) {
    auto line = peer_.read_line(std::chrono::seconds(5));
    ready_ = line && line->rfind("ready ", 0) == 0;
  }
  bool ready() const { return ready_; }
  PeerProcess& process() { return peer_; }

 private:
  static std::vector<std::string> with_program(std::vector<std::string> options) {
    options.insert(options.begin(), QUENDARO_TEST_OWNER);
    return options;
  }
  PeerProcess peer_;
  bool ready_ = false;
};

// A test that holds a clipboard handle of its own for each case.
class ClipboardHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = ClipboardHandle::open();
    ASSERT_TRUE(opened) << "no X display";
    handle.emplace(std::move(*opened));
  }
  std::optional<ClipboardHandle> handle;
};

}  // namespace quendaro::testing
