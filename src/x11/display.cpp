#include "x11/display.hpp"

#include <cstdlib>
#include <string>

namespace quendaro {

namespace {

// Runs before main(), while the process has one thread, so that setenv
// cannot race with readers of the environment.
struct AuthorityFileNamed {
  AuthorityFileNamed() {
    if (std::getenv("XAUTHORITY")) return;
    const char* home = std::getenv("HOME");
    if (home && *home) setenv("XAUTHORITY", (std::string(home) + "/.Xauthority").c_str(), 0);
  }
};
const AuthorityFileNamed authority_file_named;

}  // namespace

xcb_connection_t* x11_open_display(int* screen_number) { return xcb_connect(nullptr, screen_number); }

}  // namespace quendaro
