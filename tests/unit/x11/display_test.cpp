// The X authority file is named before main() in any program that connects
// through the x11 room, so threads that connect at once never race in libXau.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "x11/display.hpp"

namespace quendaro {
namespace {

// Re-runs this test program with a chosen environment and only the probe
// case, which exits 0 when XAUTHORITY holds `expected`.
int run_probe(const char* home, const char* xauthority, const std::string& expected) {
  const pid_t pid = fork();
  if (pid == 0) {
    unsetenv("XAUTHORITY");
    if (xauthority) setenv("XAUTHORITY", xauthority, 1);
    if (home)
      setenv("HOME", home, 1);
    else
      unsetenv("HOME");
    setenv("QUENDARO_EXPECT_XAUTHORITY", expected.c_str(), 1);
    execl("/proc/self/exe", "display_probe", "--gtest_filter=X11Display.Probe", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(X11Display, Probe) {
  const char* expected = std::getenv("QUENDARO_EXPECT_XAUTHORITY");
  if (!expected) GTEST_SKIP() << "run by NamesTheAuthorityFileBeforeMain";
  const char* actual = std::getenv("XAUTHORITY");
  EXPECT_STREQ(actual ? actual : "", expected);
}

TEST(X11Display, NamesTheAuthorityFileBeforeMain) {
  struct Case {
    const char* home;
    const char* xauthority;
    std::string expected;
  };
  const Case cases[] = {
      {"/home/ann", nullptr, "/home/ann/.Xauthority"},              // the name libXau would build
      {"/home/ann", "/run/user/1/xauth_A", "/run/user/1/xauth_A"},  // a session's own file is kept
      {nullptr, nullptr, ""},                                       // no home: nothing to name
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_probe(c.home, c.xauthority, c.expected), 0) << (c.home ? c.home : "(no HOME)");
  }
  (void)&x11_open_display;  // links the x11 room's display code into this program
}

}  // namespace
}  // namespace quendaro
