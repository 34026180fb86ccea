#pragma once
#include "shell/app.hpp"

namespace quendaro {

// The detached background threads, in order: capture loop, screenshot
// watcher, update checker (those that exist).
void start_background_threads(App& app);

}  // namespace quendaro
