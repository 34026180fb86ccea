#include "util/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "util/clock.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace quendaro {
namespace {

// Set once and read without a lock afterwards: the pointer is published with
// release/acquire and the string it points to never changes.
std::atomic<const std::string*> g_log_path{nullptr};
std::once_flag g_log_path_once;

}  // namespace

void set_log_path(const std::filesystem::path& path) {
  std::call_once(g_log_path_once, [&] { g_log_path.store(new std::string(path.string()), std::memory_order_release); });
}

std::filesystem::path log_path() {
  const std::string* path = g_log_path.load(std::memory_order_acquire);
  return path ? std::filesystem::path(*path) : std::filesystem::path();
}

namespace {

void write_stderr(std::string_view one_line) {
  std::string err_line;
  err_line.reserve(one_line.size() + 11);
  err_line.append("quendaro: ").append(one_line).push_back('\n');
  (void)write_all(STDERR_FILENO, err_line);
}

}  // namespace

void write_error_line(std::string_view message) { write_stderr(one_line_text(message)); }

void write_log_line(std::string_view raw) {
  const std::string message = one_line_text(raw);
  write_stderr(message);
  write_log_file_line(message);
}

void write_log_file_line(std::string_view raw) {
  const std::string message = one_line_text(raw);
  const std::string* path = g_log_path.load(std::memory_order_acquire);
  if (path == nullptr || path->empty()) return;
  // Never through a link, nor into a file another user placed there.
  auto opened = open_own_file(*path, O_WRONLY | O_APPEND | O_CREAT);
  if (!opened) return;
  const int fd = *opened;
  std::string line = std::to_string(unix_millis() / 1000);
  line.push_back(' ');
  line.append(message).push_back('\n');
  // One write call, so lines from several threads never interleave.
  (void)write_all(fd, line);
  ::close(fd);
}

}  // namespace quendaro
