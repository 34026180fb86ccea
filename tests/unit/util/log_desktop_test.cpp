#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "support/fifo_bound.hpp"
#include "support/temp_dir.hpp"
#include "util/desktop.hpp"
#include "util/log.hpp"
#include "util/xdg.hpp"

namespace quendaro {
namespace {

using testing::blocks_on_fifo;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

// Sets or removes environment variables for one test and restores them.
class EnvGuard {
 public:
  void set(const char* name, std::optional<std::string> value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~EnvGuard() {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

unsigned long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The log path can be set once per process, so the whole life of the log is
// one test.
TEST(Log, StderrAlwaysFileOnceSetRecreatedWhenDeleted) {
  TempDir dir;
  auto path = dir / "quendaro.log";

  ::testing::internal::CaptureStderr();
  write_log_line("before set-up");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "quendaro: before set-up\n");
  EXPECT_FALSE(std::filesystem::exists(path));

  mode_t old_mask = ::umask(022);
  set_log_path(path);
  set_log_path(dir / "other.log");  // ignored: set once
  EXPECT_EQ(log_path(), path);

  auto before = now_seconds();
  ::testing::internal::CaptureStderr();
  write_log_line("toggle panel visible=true");
  write_log_line("restart requested");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quendaro: toggle panel visible=true\nquendaro: restart requested\n");
  auto after = now_seconds();

  std::string content = read_bytes(path);
  unsigned long long stamp = std::stoull(content);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  std::string s = std::to_string(stamp);
  EXPECT_TRUE(content.starts_with(s + " toggle panel visible=true\n")) << content;
  EXPECT_TRUE(content.ends_with(" restart requested\n")) << content;
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the user's alone, whatever the umask
  ::umask(old_mask);

  std::filesystem::remove(path);
  ::testing::internal::CaptureStderr();
  write_log_line("again");
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(read_bytes(path).ends_with(" again\n"));

  // A link in the log's place is not written through.
  std::filesystem::remove(path);
  write_bytes(dir / "victim", "the user's file");
  std::filesystem::create_symlink(dir / "victim", path);
  ::testing::internal::CaptureStderr();
  write_log_line("not through a link");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "quendaro: not through a link\n");
  EXPECT_EQ(read_bytes(dir / "victim"), "the user's file");

  // A FIFO in the log's place, with no reader: the line reaches standard
  // error only, at once. A write that blocks is set free through the FIFO's
  // other end after a while, so that it fails here instead of hanging.
  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  ::testing::internal::CaptureStderr();
  const bool blocked = blocks_on_fifo(path, [] { write_log_line("not into a fifo"); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "quendaro: not into a fifo\n");
  EXPECT_FALSE(blocked);
  std::filesystem::remove(path);

  // A log folder that went away: the line still reaches standard error.
  std::filesystem::remove_all(dir.path());
  ::testing::internal::CaptureStderr();
  write_log_line("folder gone");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "quendaro: folder gone\n");
  std::filesystem::create_directory(dir.path());
}

// Texts from libraries and the network reach the log as they are; each entry
// must still be one line that shows what was there.
TEST(Log, EveryEntryIsOneLineWithControlsVisible) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"Grüße, 日本語, 🙂", "Grüße, 日本語, 🙂"},
      {"row 1: page 2 is damaged\nrow 7: wrong # of entries", "row 1: page 2 is damaged\\nrow 7: wrong # of entries"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {"9.9.9\x1b[2K\rquendaro: forged", "9.9.9\\x1b[2K\\rquendaro: forged"},
      {std::string_view("cut\0here", 8), "cut\\x00here"},
      {"bell\x07 del\x7f", "bell\\x07 del\\x7f"},
      {"c1 \xc2\x85 csi \xc2\x9b end", "c1 \\u0085 csi \\u009b end"},
      {"nbsp\xc2\xa0kept", "nbsp\xc2\xa0kept"},
      {"bad \xff\xfe utf8 \xe2\x82", "bad \\xff\\xfe utf8 \\xe2\\x82"},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) EXPECT_EQ(one_line_text(c.in), c.out) << c.in;

  TempDir dir;
  set_log_path(dir / "quendaro.log");
  ::testing::internal::CaptureStderr();
  write_log_line("store damaged: *** in database main ***\nPage 5: never used\x1b[31m");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quendaro: store damaged: *** in database main ***\\nPage 5: never used\\x1b[31m\n");
  std::string content = read_bytes(dir / "quendaro.log");
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 1) << content;
  EXPECT_TRUE(content.ends_with(" store damaged: *** in database main ***\\nPage 5: never used\\x1b[31m\n")) << content;
}

// The failure lines that are not log lines go to standard error alone, one line each.
TEST(Log, ErrorLinesAreOneLineOnStandardErrorOnly) {
  TempDir dir;
  set_log_path(dir / "quendaro.log");  // the first call in this process wins
  const auto log = log_path();
  write_log_line("a log line first");
  const std::string before = read_bytes(log);
  ASSERT_FALSE(before.empty());
  ::testing::internal::CaptureStderr();
  write_error_line("failed to store screenshot: Screenshot\nquendaro: forged.png\x1b[2K");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quendaro: failed to store screenshot: Screenshot\\nquendaro: forged.png\\x1b[2K\n");
  EXPECT_EQ(read_bytes(log), before);
}

TEST(Desktop, IsWayland) {
  struct Case {
    std::optional<std::string> wayland_display, session_type;
    bool want;
  } cases[] = {
      {"", std::nullopt, true},
      {"wayland-0", "x11", true},
      {std::nullopt, "wayland", true},
      {std::nullopt, "Wayland", false},
      {std::nullopt, "x11", false},
      {std::nullopt, "wayland ", false},
      {std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    env.set("WAYLAND_DISPLAY", c.wayland_display);
    env.set("XDG_SESSION_TYPE", c.session_type);
    EXPECT_EQ(is_wayland(), c.want) << c.wayland_display.value_or("<unset>") << " / "
                                    << c.session_type.value_or("<unset>");
  }
}

TEST(Desktop, FindInPath) {
  TempDir dir;
  auto a = dir / "a";
  auto b = dir / "b";
  auto work = dir / "work";
  for (const auto& d : {a, b, work}) std::filesystem::create_directory(d);
  write_bytes(b / "xclipx", "#!/bin/sh\n");  // not executable: still counts
  write_bytes(work / "wtype", "");
  std::filesystem::create_directory(a / "ydotool");
  write_bytes(b / "ydotool", "");
  write_bytes(b / "target", "");
  std::filesystem::create_symlink(b / "target", a / "linked");
  std::filesystem::create_symlink(b / "missing", a / "dangling");

  auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(work);
  EnvGuard env;
  env.set("PATH", a.string() + "::" + b.string());

  EXPECT_EQ(find_in_path("xclipx"), (b / "xclipx").string());
  EXPECT_EQ(find_in_path("wtype"), "wtype");                     // through the empty entry
  EXPECT_EQ(find_in_path("ydotool"), (b / "ydotool").string());  // the folder in a does not count
  EXPECT_EQ(find_in_path("linked"), (a / "linked").string());
  EXPECT_EQ(find_in_path("dangling"), std::nullopt);
  EXPECT_EQ(find_in_path("nothing-here"), std::nullopt);

  env.set("PATH", a.string());
  EXPECT_EQ(find_in_path("wtype"), std::nullopt);
  env.set("PATH", a.string() + ":");  // trailing empty entry
  EXPECT_EQ(find_in_path("wtype"), "wtype");
  env.set("PATH", std::nullopt);
  EXPECT_EQ(find_in_path("wtype"), std::nullopt);
  std::filesystem::current_path(old_cwd);
}

}  // namespace
}  // namespace quendaro

namespace quendaro {
namespace {

TEST(Xdg, BaseFoldersFromEnvironmentOrHome) {
  EnvGuard env;
  env.set("HOME", "/home/someone");
  env.set("XDG_CONFIG_HOME", "/tmp/cfg");
  env.set("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(xdg_config_home(), std::filesystem::path("/tmp/cfg"));
  EXPECT_EQ(xdg_data_home(), std::filesystem::path("/home/someone/.local/share"));
  env.set("XDG_CONFIG_HOME", "relative/cfg");  // not absolute: ignored
  EXPECT_EQ(xdg_config_home(), std::filesystem::path("/home/someone/.config"));
}

}  // namespace
}  // namespace quendaro
