#include <cstdio>
#include <cstdlib>

#include "app/run.hpp"

int main() {
  const int code = quendaro::run();
  // Nothing of the program's own runs at exit: the background threads keep
  // running until the process ends, so no static state is torn down under them.
  std::fflush(nullptr);
  std::_Exit(code);
}
