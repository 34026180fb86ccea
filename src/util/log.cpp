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

std::string one_line_text(std::string_view text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t n = utf8_sequence_length(text.substr(i));
    if (n == 1 && b >= 0x20 && b != 0x7f) {
      out.push_back(char(b));
    } else if (n == 2 && b == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
      // C1 controls (U+0080..U+009F): some terminals act on them like ESC sequences.
      const auto b1 = static_cast<unsigned char>(text[i + 1]);
      out.append("\\u00").push_back(digits[b1 >> 4]);
      out.push_back(digits[b1 & 0x0f]);
    } else if (n > 1) {
      out.append(text.substr(i, n));
    } else {
      n = 1;
      switch (b) {
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default: out.append("\\x").push_back(digits[b >> 4]); out.push_back(digits[b & 0x0f]);
      }
    }
    i += n;
  }
  return out;
}

void write_log_line(std::string_view raw) {
  const std::string message = one_line_text(raw);
  std::string err_line;
  err_line.reserve(message.size() + 11);
  err_line.append("quendaro: ").append(message).push_back('\n');
  (void)write_all(STDERR_FILENO, err_line);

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
