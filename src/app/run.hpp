#pragma once

namespace quendaro {

// The whole program: prepares the environment, wires the shell's facilities
// and hooks, and runs the event loop. Returns the exit code.
int run();

}  // namespace quendaro
