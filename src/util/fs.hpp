#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "util/expected.hpp"

namespace quendaro {

// The operating system's description of an errno value ("Permission denied").
std::string os_error_text(int error_number);

// Creates `dir` and every missing folder above it, each new one with `mode`
// (before the umask). An existing folder is no error.
Expected<void> create_dirs(const std::filesystem::path& dir, mode_t mode);

// Writes all of `bytes` to `fd`, retrying short and interrupted writes.
// Returns 0, or the errno of the write that failed.
int write_all(int fd, std::string_view bytes);

// The whole file, or the system's error text.
Expected<std::string> read_file(const std::filesystem::path& path);

// Removes group and other access from `path` when the user owns it and it
// grants any; an absent path is no error.
Expected<void> make_private(const std::filesystem::path& path);

// Creates or truncates `path` (mode 0600: the files written through here are
// the user's own data) and writes `bytes`.
Expected<void> write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quendaro
