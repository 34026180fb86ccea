/*
 * Resolves the per-application config and data folders. It uses an absolute XDG variable,
 * otherwise a folder under HOME, and appends the identifier; the result is nullopt when neither is
 * usable.
 */
#include "app/app_paths.hpp"

#include <cstdlib>

namespace quendaro {

namespace {

// Only absolute XDG values count, as the base-directory rules say.
std::optional<std::filesystem::path> base(const char* xdg_var, const char* home_suffix) {
  // A relative value such as XDG_CONFIG_HOME=cfg is ignored, giving $HOME/.config instead.
  if (const char* xdg = std::getenv(xdg_var); xdg && *xdg && xdg[0] == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return std::filesystem::path(home) / home_suffix;
}

}  // namespace

std::optional<std::filesystem::path> config_folder(std::string_view identifier) {
  auto dir = base("XDG_CONFIG_HOME", ".config");
  if (!dir) return std::nullopt;
  return *dir / identifier;
}

std::optional<std::filesystem::path> data_folder(std::string_view identifier) {
  auto dir = base("XDG_DATA_HOME", ".local/share");
  if (!dir) return std::nullopt;
  return *dir / identifier;
}

}  // namespace quendaro
