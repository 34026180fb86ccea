#pragma once
#include <optional>

#include "shell/updater.hpp"

namespace quendaro {

// What a test build of the program changes: the update feed and the
// authority that vouches for it (the program proper uses the manifest's
// feed and the system's trust store).
struct RunOptions {
  std::optional<UpdaterConfig> updater;
  UpdaterOptions updater_options;
};

// The whole program: prepares the environment, wires the shell's facilities
// and hooks, runs the event loop and ends the process with the loop's exit
// code. Nothing of the program's own runs at exit: background threads and
// tasks keep running until the process ends, so nothing is torn down under
// them.
[[noreturn]] void run(RunOptions options = {});

}  // namespace quendaro
