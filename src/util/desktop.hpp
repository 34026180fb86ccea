#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quendaro {

// True when WAYLAND_DISPLAY is present (even empty), else when
// XDG_SESSION_TYPE is exactly "wayland".
bool is_wayland();

// The first "<PATH entry>/<name>" that is a regular file (symbolic links
// followed, executable bit not tested). An empty PATH entry stands for the
// working directory and yields the bare name. Nothing when PATH is unset.
std::optional<std::string> find_in_path(std::string_view name);

}  // namespace quendaro
