#include "history/clipimg_scheme.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "history/history.hpp"
#include "history/paths.hpp"

namespace quendaro {
namespace {

// An optional "+" then one or more digits and nothing else, within 64 bits.
std::optional<std::uint64_t> parse_clip_id(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::filesystem::path> requested_file(History& history, std::string_view kind, std::string_view arg) {
  if (kind == "icon") return app_icon_path(history, arg);
  auto id = parse_clip_id(arg);
  if (!id) return std::nullopt;
  if (kind == "thumb") return thumbnail_path(history.images_dir, *id);
  if (kind == "link") return link_image_path(history.images_dir, *id);
  if (kind == "full") {
    auto clip = find_clip(history, *id);
    if (!clip) return std::nullopt;
    return full_image_path(*id, clip->kind, history);
  }
  return std::nullopt;
}

// Reads a file of the images or icons folder without following a symbolic
// link, neither the folder's nor the file's own: a link planted there must
// not serve some other file the user can read. Only regular files are read,
// and a FIFO cannot block the handler.
std::optional<std::string> read_served_file(const std::filesystem::path& file) {
  int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return std::nullopt;
  int fd = ::openat(dir, file.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  ::close(dir);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string out;
    char buffer[65536];
    while (true) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        if (n == 0) bytes = std::move(out);
        break;
      }
    }
  }
  ::close(fd);
  return bytes;
}

}  // namespace

std::string_view image_content_type(const std::filesystem::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".jpeg" || ext == ".jpg") return "image/jpeg";
  if (ext == ".webp") return "image/webp";
  if (ext == ".gif") return "image/gif";
  return "image/png";
}

ClipimgResponse serve_clipimg(History& history, std::string_view path) {
  // Only the path is looked at; a query or fragment that reached us is ignored.
  path = path.substr(0, path.find_first_of("?#"));
  while (path.starts_with('/')) path.remove_prefix(1);
  std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return {};
  auto file = requested_file(history, path.substr(0, slash), path.substr(slash + 1));
  if (!file) return {};
  auto bytes = read_served_file(*file);
  if (!bytes) return {};
  ClipimgResponse response;
  response.status = 200;
  response.headers = {{"Content-Type", std::string(image_content_type(*file))}, {"Cache-Control", "max-age=3600"}};
  response.body = std::move(*bytes);
  return response;
}

}  // namespace quendaro
