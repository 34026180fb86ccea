// The auto-paste worker on a Wayland session without a target window: it
// hands the key presses to wtype, else ydotool, else tells the user to paste.
#include "capture/paste_worker.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "util/log.hpp"

namespace quendaro {
namespace {

namespace fs = std::filesystem;

// Reads a whole file into a string. A file that cannot be opened gives an empty string, which is
// what calls() returns when no tool ran.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class WaylandPaste : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named by process id, so separate test processes get separate folders. Removing
    // it first clears anything a crashed run left behind.
    dir_ = fs::temp_directory_path() / ("quendaro-paste-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    set_log_path(log_file());  // first call wins for the whole process
    setenv("WAYLAND_DISPLAY", "", 1);
    unsetenv("DISPLAY");
    // PATH holds only the fixture's bin folder, so the worker finds just the tools a test writes.
    // Any tool a test does not write is missing.
    setenv("PATH", (dir_ / "bin").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A stand-in tool that records its arguments and exits with `status`.
  void tool(const std::string& name, int status) {
    const fs::path p = dir_ / "bin" / name;
    // Each run appends its own path and arguments as one line to the calls file, so calls() shows
    // which tools ran and in what order.
    std::ofstream(p) << "#!/bin/sh\necho \"$0 $*\" >> " << (dir_ / "calls").string() << "\nexit " << status << "\n";
    // Owner read, write and execute are set so the worker can run the script.
    fs::permissions(p, fs::perms::owner_all);
  }
  std::string calls() { return slurp(dir_ / "calls"); }
  static fs::path log_file() { return fs::temp_directory_path() / ("quendaro-paste-log-" + std::to_string(getpid())); }
  // Returns the last line of the log. The log path is per process, so lines from earlier tests
  // come before it.
  std::string last_log_line() {
    std::string all = slurp(log_file()), line;
    std::istringstream in(all);
    for (std::string l; std::getline(in, l);) line = l;
    return line;
  }

  fs::path dir_;
};

TEST_F(WaylandPaste, WtypePressesCtrlV) {
  tool("wtype", 0);
  tool("ydotool", 0);
  // wtype succeeds, so ydotool is never run and the calls file holds a single line.
  EXPECT_TRUE(auto_paste(std::nullopt, std::chrono::steady_clock::now()));
  EXPECT_EQ(calls(), (dir_ / "bin" / "wtype").string() + " -M ctrl v -m ctrl\n");
  EXPECT_THAT(last_log_line(),
              ::testing::MatchesRegex("[0-9]+ paste target=None frontmost=None after=[0-9]+ms trusted=true "
                                      "post_events=true posted=Ok\\(\\(\\)\\)"));
}

TEST_F(WaylandPaste, FailingWtypeFallsBackToYdotool) {
  tool("wtype", 1);
  tool("ydotool", 0);
  // wtype exits 1, so the worker goes on to ydotool. Both lines appear, with wtype's first.
  EXPECT_TRUE(auto_paste(std::nullopt, std::chrono::steady_clock::now()));
  EXPECT_EQ(calls(), (dir_ / "bin" / "wtype").string() + " -M ctrl v -m ctrl\n" + (dir_ / "bin" / "ydotool").string() +
                         " key 29:1 47:1 47:0 29:0\n");
}

TEST_F(WaylandPaste, NoWorkingToolAsksTheUserToPaste) {
  tool("wtype", 1);
  // Only a failing wtype exists and ydotool is not on PATH, so the result carries the message for
  // the user and the log records it as the error.
  EXPECT_EQ(auto_paste(std::nullopt, std::chrono::steady_clock::now()).error(), "Copied. Press Ctrl+V to paste.");
  EXPECT_THAT(last_log_line(), ::testing::EndsWith("posted=Err(\"Copied. Press Ctrl+V to paste.\")"));
}

}  // namespace
}  // namespace quendaro
