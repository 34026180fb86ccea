// Installs a package file into the installed tree of a program, as the
// updater does after verifying it: `install_probe PROGRAM PACKAGE VERSION`.
// Prints "installed" or the error.
#include <cstdio>

#include "shell/update_install.hpp"
#include "util/fs.hpp"

int main(int argc, char** argv) {
  using namespace quendaro;
  if (argc != 4) return 2;
  auto package = read_file(argv[2]);
  if (!package) return 2;
  auto tree = InstalledTree::locate(argv[1]);
  Expected<void> installed = tree ? tree->install(argv[3], *package) : Expected<void>(Unexpected{tree.error()});
  std::printf("%s\n", installed ? "installed" : ("error: " + installed.error()).c_str());
  return installed ? 0 : 1;
}
