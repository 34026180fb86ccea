#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace quendaro {

// Sends a named event with a JSON payload (already serialised) to every
// window and in-process listener. Rooms below the application take one of
// these instead of the window shell, so they can be tested without a window.
using EmitFn = std::function<void(std::string_view event, std::string payload_json)>;

}  // namespace quendaro
