#pragma once
// For programs (benchmarks) that need the private desktop: re-runs the
// program inside tests/harness/desktop-session unless it already runs there.
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quendaro::testing {

// Returns only when already inside the private desktop; otherwise replaces
// the process (127 when the harness cannot be started).
inline void ensure_inside_desktop_session(const char* harness, int argc, char** argv) {
  if (std::getenv("QUENDARO_TEST_ROOT")) return;
  std::vector<char*> args{const_cast<char*>(harness)};
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execv(harness, args.data());
  std::_Exit(127);
}

}  // namespace quendaro::testing
