/*
 * Picks the config and data base folders. A variable counts only when it is absolute; otherwise
 * the folder is under home, which is $HOME when non-empty, then the password entry's home, then
 * "/".
 */
#include "util/xdg.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace quendaro {
namespace {

std::filesystem::path home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
  return "/";
}

std::filesystem::path base_dir(const char* variable, const char* fallback_under_home) {
  // A relative value such as "cfg" is ignored.
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return value;
  return home_dir() / fallback_under_home;
}

}  // namespace

std::filesystem::path xdg_config_home() { return base_dir("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path xdg_data_home() { return base_dir("XDG_DATA_HOME", ".local/share"); }

}  // namespace quendaro
