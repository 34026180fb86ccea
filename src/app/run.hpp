#pragma once

namespace quendaro {

// The whole program: prepares the environment, wires the shell's facilities
// and hooks, runs the event loop and ends the process with the loop's exit
// code. Nothing of the program's own runs at exit: background threads and
// tasks keep running until the process ends, so nothing is torn down under
// them.
[[noreturn]] void run();

}  // namespace quendaro
