#include "util/fs.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace quendaro {

std::string os_error_text(int error_number) {
  char buf[256];
  // GNU strerror_r returns the text, possibly not in buf.
  const char* text = strerror_r(error_number, buf, sizeof buf);
  return text;
}

Expected<void> create_dirs(const std::filesystem::path& dir, mode_t mode) {
  // Walk up to the first folder that exists, then create downwards, so only
  // the folders made here get `mode`.
  std::vector<std::filesystem::path> missing;
  std::filesystem::path current = dir.lexically_normal();
  while (!current.empty()) {
    struct stat st;
    if (::stat(current.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return Unexpected{os_error_text(ENOTDIR)};
      break;
    }
    if (errno != ENOENT) return Unexpected{os_error_text(errno)};
    missing.push_back(current);
    std::filesystem::path parent = current.parent_path();
    if (parent == current) break;
    current = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), mode) != 0 && errno != EEXIST) return Unexpected{os_error_text(errno)};
  }
  return {};
}

namespace {

const char* const kSymbolicLink = "a symbolic link";
const char* const kOthers = "owned by another user";
const char* const kNotRegular = "not a regular file";

// Why an entry found with lstat or fstat is not the user's own, if it is not.
const char* not_own(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return kSymbolicLink;
  if (st.st_uid != ::geteuid()) return kOthers;
  return nullptr;
}

// Empty when the open descriptor is the user's own, else why not.
std::string check_own(int fd, struct stat& st) {
  if (::fstat(fd, &st) != 0) return os_error_text(errno);
  if (const char* why = not_own(st)) return why;
  return {};
}

Expected<void> own_dir(const std::filesystem::path& dir, bool tighten) {
  // Nothing is made through a link: a link's target is there already, and a
  // dangling link makes mkdir fail with EEXIST, which create_dirs passes over.
  if (auto made = create_dirs(dir, 0700); !made) return made;
  // Checked and changed through one descriptor, so a folder swapped in
  // between is never the one made private.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0) {
    // With O_DIRECTORY, a link fails with ENOTDIR rather than ELOOP.
    const int error = errno;
    if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return Unexpected{kSymbolicLink};
    return Unexpected{os_error_text(error)};
  }
  std::string error = check_own(fd, st);
  if (error.empty() && tighten && (st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 07700) != 0)
    error = os_error_text(errno);
  ::close(fd);
  if (!error.empty()) return Unexpected{error};
  return {};
}

}  // namespace

Expected<void> make_private(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Unexpected{os_error_text(errno)};
  }
  if (const char* why = not_own(st)) return Unexpected{why};
  if ((st.st_mode & 077) == 0) return {};
  if (::chmod(path.c_str(), st.st_mode & 07700) != 0) return Unexpected{os_error_text(errno)};
  return {};
}

Expected<void> create_own_dir(const std::filesystem::path& dir) { return own_dir(dir, false); }

Expected<void> make_private_dir(const std::filesystem::path& dir) { return own_dir(dir, true); }

Expected<int> open_own_file(const std::filesystem::path& path, int flags, mode_t mode) {
  // Truncated only once it is known to be ours. Opened without blocking: a
  // FIFO in the file's place would otherwise hold the caller until another
  // process opened its other end.
  const int fd = ::open(path.c_str(), (flags & ~O_TRUNC) | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, mode);
  struct stat st;
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP) return Unexpected{kSymbolicLink};
    // A FIFO without a reader, or a socket, when opened for writing.
    if (error == ENXIO && ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return Unexpected{kNotRegular};
    return Unexpected{os_error_text(error)};
  }
  std::string error = check_own(fd, st);
  if (error.empty() && !S_ISREG(st.st_mode)) error = kNotRegular;
  if (error.empty() && (flags & O_TRUNC) != 0 && ::ftruncate(fd, 0) != 0) error = os_error_text(errno);
  // A regular file ignores the flag, but the caller gets the descriptor it asked for.
  if (error.empty() && (flags & O_NONBLOCK) == 0) {
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) error = os_error_text(errno);
  }
  if (error.empty()) return fd;
  ::close(fd);
  return Unexpected{error};
}

Expected<bool> flock_within(int fd, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Unexpected{os_error_text(errno)};
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= max_bytes) {
    bytes.emplace();
    bytes->reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || bytes->size() + static_cast<std::uint64_t>(n) > max_bytes) {
        bytes.reset();  // unreadable, or grew past the cap while read
        break;
      }
      if (n == 0) break;
      bytes->append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return bytes;
}

Expected<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Unexpected{os_error_text(errno)};
  std::string bytes;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Unexpected{os_error_text(err)};
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

int write_all(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

namespace {

Expected<void> write_new_file(const std::filesystem::path& path, std::string_view bytes, bool sync) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Unexpected{os_error_text(errno)};
  // Exclusive: a name placed again after the unlink is an error, not a target.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Unexpected{os_error_text(errno)};
  int err = write_all(fd, bytes);
  if (err == 0 && sync && ::fsync(fd) != 0) err = errno;
  if (err != 0) {
    ::close(fd);
    return Unexpected{os_error_text(err)};
  }
  if (::close(fd) != 0) return Unexpected{os_error_text(errno)};
  return {};
}

}  // namespace

Expected<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  return write_new_file(path, bytes, false);
}

Expected<void> sync_to_disk(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Unexpected{os_error_text(errno)};
  struct stat st;
  int err = ::fstat(fd, &st) != 0 ? errno : 0;
  if (err == 0 && ::fsync(fd) != 0 && !(errno == EINVAL && S_ISDIR(st.st_mode))) err = errno;
  ::close(fd);
  if (err != 0) return Unexpected{os_error_text(err)};
  return {};
}

Expected<void> replace_file(const std::filesystem::path& path, const std::filesystem::path& temp,
                            std::string_view bytes) {
  // Without the sync, many file systems may commit the rename before the
  // data, and a power cut then leaves an empty file under the name.
  if (auto written = write_new_file(temp, bytes, true); !written) return written;
  if (std::rename(temp.c_str(), path.c_str()) != 0) return Unexpected{os_error_text(errno)};
  return sync_to_disk(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
}

}  // namespace quendaro
