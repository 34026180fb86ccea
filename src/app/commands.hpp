#pragma once
#include "shell/invoke.hpp"

namespace quendaro {

// The command handler of the web interface: the commands by exact name.
// Returns false for any other name (the shell answers "not found").
bool dispatch_command(Invoke& invoke);

}  // namespace quendaro
