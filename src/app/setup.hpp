#pragma once
#include "shell/app.hpp"
#include "util/expected.hpp"

namespace quendaro {

// The shell's set-up hook: builds and registers AppState, then the shortcut,
// the tray and the background threads.
Expected<void> setup(App& app);

}  // namespace quendaro
