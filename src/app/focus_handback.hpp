#pragma once
#include "x11/window_queries.hpp"

namespace quendaro {

// Asks the window manager to activate `target` with a _NET_ACTIVE_WINDOW
// client message (source indication 2: pager), unless it is active already.
// Fails quietly.
void hand_focus_back(const Focus& target);

}  // namespace quendaro
