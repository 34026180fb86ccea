/*
 * Exercises LoginItem, which starts a program at desktop login by writing a desktop entry named
 * after the item into an autostart folder. That folder sits under XDG_CONFIG_HOME, or under
 * HOME/.config when the variable is unset, empty or relative. The fixture points both variables at
 * a fresh temporary folder, so no test touches the real configuration. Tests run enable,
 * is_enabled and disable in turn and read the file back. The launch tests hand the entry to GLib's
 * desktop-entry reader to confirm what the desktop would start and show.
 */
#include "shell/login_item.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace quendaro {
namespace {

namespace fs = std::filesystem;

// Reads the whole file into a string. A missing file yields an empty string, which the polling
// loop below relies on before the launched script has written its marker.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each test gets private HOME and XDG_CONFIG_HOME folders.
class LoginItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the trailing XXXXXX in place and creates the folder, so each test gets a
    // unique root. Only home is made here; the config folder is left for enable to create.
    char tmpl[] = "/tmp/quendaro-login-XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ / "home");
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(LoginItemTest, EnableQueryDisable) {
  LoginItem item("Quendaro", "/usr/bin/quendaro");
  const fs::path entry = root_ / "config/autostart/Quendaro.desktop";
  // is_enabled returns a result that can itself fail, so the test first asserts it succeeded and
  // only then that no entry exists yet.
  ASSERT_TRUE(item.is_enabled());
  EXPECT_FALSE(*item.is_enabled());

  ASSERT_TRUE(item.enable());
  ASSERT_TRUE(fs::exists(entry));
  const std::string text = read_file(entry);
  // The entry must open with the group header and carry Type and Exec lines. The surrounding
  // newlines keep a match from landing inside another key.
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=/usr/bin/quendaro\n"), std::string::npos) << text;
  ASSERT_TRUE(item.is_enabled());
  EXPECT_TRUE(*item.is_enabled());
  ASSERT_TRUE(item.enable());  // enabling twice is fine

  ASSERT_TRUE(item.disable());
  EXPECT_FALSE(fs::exists(entry));
  ASSERT_TRUE(item.is_enabled());
  EXPECT_FALSE(*item.is_enabled());
  EXPECT_TRUE(item.disable());  // disabling a missing entry succeeds
}

TEST_F(LoginItemTest, FallsBackToHomeConfigWhenXdgConfigHomeIsUnsetOrRelative) {
  // Unset, empty and relative values of XDG_CONFIG_HOME must all be ignored in favour of
  // HOME/.config.
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/config"}) {
    if (value)
      setenv("XDG_CONFIG_HOME", value, 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    LoginItem item("Quendaro", "/usr/bin/quendaro");
    ASSERT_TRUE(item.enable());
    EXPECT_TRUE(fs::exists(root_ / "home/.config/autostart/Quendaro.desktop"));
    // Removing the entry between rounds means the next round's existence check proves that round's
    // own write.
    ASSERT_TRUE(item.disable());
  }
}

TEST_F(LoginItemTest, EntryTheDesktopSkipsCountsAsDisabled) {
  LoginItem item("Quendaro", "/usr/bin/quendaro");
  fs::create_directories(root_ / "config/autostart");
  // The entry is rewritten each round. Hidden=true or the GNOME enabled flag set to false make the
  // desktop skip it, so only the round with no extra line counts as enabled.
  for (const char* extra : {"Hidden=true\n", "X-GNOME-Autostart-enabled=false\n", ""}) {
    std::ofstream(root_ / "config/autostart/Quendaro.desktop")
        << "[Desktop Entry]\nType=Application\nName=Quendaro\nExec=/usr/bin/quendaro\n"
        << extra;
    auto enabled = item.is_enabled();
    ASSERT_TRUE(enabled) << enabled.error();
    EXPECT_EQ(*enabled, std::string(extra).empty()) << extra;
  }
}

TEST_F(LoginItemTest, ReportsErrorsAsText) {
  // A plain file where the autostart folder belongs.
  fs::create_directories(root_ / "config");
  // A plain file at the folder's path makes creating the autostart folder fail, and the error text
  // must say where.
  std::ofstream(root_ / "config/autostart") << "not a folder";
  LoginItem item("Quendaro", "/usr/bin/quendaro");
  auto enabled = item.enable();
  ASSERT_FALSE(enabled);
  EXPECT_NE(enabled.error().find("autostart"), std::string::npos) << enabled.error();
  ASSERT_TRUE(item.is_enabled());
  EXPECT_FALSE(*item.is_enabled());

  // An empty program path and a name that would climb out of the autostart folder are both
  // refused. is_enabled refuses that name too, rather than answering false.
  EXPECT_FALSE(LoginItem("Quendaro", "").enable());
  EXPECT_FALSE(LoginItem("../evil", "/usr/bin/quendaro").enable());
  EXPECT_FALSE(LoginItem("../evil", "/usr/bin/quendaro").is_enabled());
}

// The desktop's own launcher (GLib's desktop-entry reader) must start exactly
// the program, with its arguments, however odd its path. (GLib looks the
// program up before expanding "%%", so "%" in the path is checked apart.)
TEST_F(LoginItemTest, ExecLineLaunchesProgramWithReservedCharacters) {
  // The folder name holds quoting, shell and glob characters. The script writes its own path and
  // each argument on separate lines, so any escaping fault in the Exec line shows up in the
  // marker.
  const fs::path dir = root_ / "My Apps $HOME `x` \"q\" 'a' back\\slash (1) #;&|<>*?~";
  fs::create_directories(dir);
  const fs::path program = dir / "run me.sh";
  const fs::path marker = root_ / "marker";
  std::ofstream(program) << "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '" << marker.string()
                         << "'\n";
  ::chmod(program.c_str(), 0755);

  // "%u" is a desktop field code; it must reach the program as literal text, not be expanded by
  // the launcher.
  LoginItem item("Quendaro", program.string(), {"--flag", "two words", "%u"});
  ASSERT_TRUE(item.enable());
  const std::string entry = (root_ / "config/autostart/Quendaro.desktop").string();
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  ASSERT_NE(info, nullptr) << read_file(entry);
  GError* error = nullptr;
  ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << (error ? error->message : "");
  g_object_unref(info);

  // The launch returns before the script has run, so the test polls up to five seconds for the
  // last argument before comparing the whole marker.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (read_file(marker).find("%u\n") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_file(marker), program.string() + "\n--flag\ntwo words\n%u\n") << read_file(entry);
}

// The desktop lists start-up programs by the entry's Name: the product name,
// not the file name the entry is found by.
TEST_F(LoginItemTest, DesktopShowsTheDisplayName) {
  struct Case {
    LoginItem item;
    const char* file;
    const char* shown;
  };
  // One item uses a reverse-domain file name with a separate display name as its fourth argument;
  // the other uses its name for both. GLib must report the display name either way.
  const Case cases[] = {
      // GLib reads only entries whose program exists.
      {LoginItem("org.quendaro.Quendaro", "/bin/true", {}, "Quendaro"), "org.quendaro.Quendaro.desktop", "Quendaro"},
      {LoginItem("Quendaro", "/bin/true"), "Quendaro.desktop", "Quendaro"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.item.enable());
    const fs::path entry = root_ / "config/autostart" / c.file;
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << read_file(entry);
    EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), c.shown) << read_file(entry);
    g_object_unref(info);
    ASSERT_TRUE(c.item.disable());
  }
}

TEST_F(LoginItemTest, ExecLineDoublesPercentSigns) {
  // Each "%" is doubled so the launcher does not read it as a field code. A path containing a
  // space is also wrapped in double quotes.
  EXPECT_EQ(LoginItem("Q", "/opt/100%/q").exec_line(), "/opt/100%%/q");
  EXPECT_EQ(LoginItem("Q", "/opt/a b%/q").exec_line(), "\"/opt/a b%%/q\"");
}

}  // namespace
}  // namespace quendaro
