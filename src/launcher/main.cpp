// What the user starts. A start beside a running instance only hands its
// arguments over, so it is done here with nothing loaded but GLib's bus code;
// loading the window and web-engine libraries alone costs a process well over
// a hundred milliseconds. Otherwise the program proper replaces this process
// (same pid, same arguments) and claims the instance itself, which also
// settles two starts that race past this check.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "manifest/identity.hpp"
#include "shell/single_instance.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  if (quendaro::SingleInstance::hand_over(quendaro::kAppIdentifier, args, cwd)) std::_Exit(0);

  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string program = (ec ? std::filesystem::path(argv[0]).parent_path() : self.parent_path()) / "quendaro-app";
  execv(program.c_str(), argv);
  std::fprintf(stderr, "quendaro: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
  return 1;
}
