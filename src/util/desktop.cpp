/*
 * Reads the environment to tell whether the session runs under Wayland, and to find where a
 * program name resolves along PATH.
 */
#include "util/desktop.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace quendaro {

bool is_wayland() {
  if (std::getenv("WAYLAND_DISPLAY") != nullptr) return true;
  const char* session = std::getenv("XDG_SESSION_TYPE");
  return session != nullptr && std::string_view(session) == "wayland";
}

std::optional<std::string> find_in_path(std::string_view name) {
  const char* path_env = std::getenv("PATH");
  if (path_env == nullptr) return std::nullopt;
  std::string_view rest(path_env);
  while (true) {
    size_t colon = rest.find(':');
    // With no colon left, substr takes the rest, so the last entry is tried too; "a::b" gives an
    // empty middle entry.
    std::string_view entry = rest.substr(0, colon);
    std::string candidate =
        entry.empty() ? std::string(name) : (std::filesystem::path(entry) / std::filesystem::path(name)).string();
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace quendaro
