#pragma once
#include "shell/app.hpp"
#include "shell/result.hpp"

namespace quendaro {

// The shell's set-up hook: builds and registers AppState, then the shortcut,
// the tray and the background threads.
Status setup(App& app);

}  // namespace quendaro
