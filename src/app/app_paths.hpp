#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace quendaro {

// $XDG_CONFIG_HOME (else $HOME/.config) joined with the application identifier.
std::optional<std::filesystem::path> config_folder(std::string_view identifier);
// $XDG_DATA_HOME (else $HOME/.local/share) joined with the application identifier.
std::optional<std::filesystem::path> data_folder(std::string_view identifier);

}  // namespace quendaro
