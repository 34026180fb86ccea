#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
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

// The bytes of `path` when it is a regular file (links followed) of at most
// `max_bytes`, else nothing: a FIFO, a device or a file over the cap (also
// one that grows past it while read). Opened without blocking and checked on
// the opened descriptor, so nothing put in a file's place can hold the caller
// or fill the memory.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// Takes an exclusive flock on the open file or folder `fd`, waiting at most
// `wait` while another process holds it: true when taken, false when still
// held after the wait, or the system's error text (a file system without
// locks). The lock lasts until the descriptor is closed.
Expected<bool> flock_within(int fd, std::chrono::milliseconds wait);

// Removes group and other access from `path` when it grants any; an absent
// path is no error. A symbolic link, or a path owned by another user, is an
// error: someone else placed it there, and it is not to be used as it is.
Expected<void> make_private(const std::filesystem::path& path);

// Creates `dir` as `create_dirs` does (mode 0700), then checks that it is the
// user's own folder: neither a symbolic link nor owned by another user.
Expected<void> create_own_dir(const std::filesystem::path& dir);

// The same, and takes group and other access from the folder.
Expected<void> make_private_dir(const std::filesystem::path& dir);

// Opens `path` with `flags` (and `mode` when it creates the file) without
// following a symbolic link, and only when it is a regular file of the
// user's: the file descriptor, or the error text. Never blocks on a FIFO or a
// device in the file's place; the descriptor is non-blocking only when
// `flags` ask for it.
Expected<int> open_own_file(const std::filesystem::path& path, int flags, mode_t mode = 0600);

// Writes `bytes` to a new file `path` (mode 0600: the files written through
// here are the user's own data). Whatever had that name before, a link
// among them, is removed first, never followed or written through.
Expected<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// Flushes a file, or a folder's entries (its renames and new names), to the
// disk. A folder on a file system that cannot sync folders (EINVAL) keeps its
// entries its own way and counts as flushed.
Expected<void> sync_to_disk(const std::filesystem::path& path);

// Replaces `path` with a file holding `bytes`: written to `temp` as
// write_file does and flushed to the disk, renamed over `path`, and the
// rename flushed too, so that after a crash or a power cut `path` holds its
// old bytes or all of the new ones. A failed rename leaves `temp` in place.
Expected<void> replace_file(const std::filesystem::path& path, const std::filesystem::path& temp,
                            std::string_view bytes);

}  // namespace quendaro
