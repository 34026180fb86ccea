#pragma once
#include <filesystem>

namespace quendaro {

// The XDG base folders, read from the environment at each call (so a test
// can point them elsewhere): $XDG_CONFIG_HOME / $XDG_DATA_HOME when set to an
// absolute path, else $HOME/.config / $HOME/.local/share.
std::filesystem::path xdg_config_home();
std::filesystem::path xdg_data_home();

}  // namespace quendaro
