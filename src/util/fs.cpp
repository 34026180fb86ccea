#include "util/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

Expected<void> make_private(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Unexpected{os_error_text(errno)};
  }
  // Another user's folder (a shared data disk, say) is not ours to change.
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return {};
  if (::chmod(path.c_str(), st.st_mode & 07700) != 0) return Unexpected{os_error_text(errno)};
  return {};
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

Expected<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Unexpected{os_error_text(errno)};
  if (int err = write_all(fd, bytes); err != 0) {
    ::close(fd);
    return Unexpected{os_error_text(err)};
  }
  if (::close(fd) != 0) return Unexpected{os_error_text(errno)};
  return {};
}

}  // namespace quendaro
