#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "history/image.hpp"
#include "util/fs.hpp"
#include "util/png_encode.hpp"

namespace quendaro {

Expected<void> save_png(const RgbaImage& image, const std::filesystem::path& path) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return Unexpected{"invalid image dimensions"};
  }
  // Clip images are as private as the texts beside them: never written
  // through a link or into a file another user placed there.
  auto opened = open_own_file(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!opened) return Unexpected{opened.error()};
  const int fd = *opened;
  FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return Unexpected{os_error_text(err)};
  }
  static thread_local char buffer[8192];
  std::setvbuf(file, buffer, _IOFBF, sizeof buffer);
  auto encoded =
      write_png_rgba(image.width, image.height, image.pixels,
                     [file](const std::uint8_t* data, std::size_t length) { std::fwrite(data, 1, length, file); });
  int write_error = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
  if (std::fclose(file) != 0 && write_error == 0) write_error = errno ? errno : EIO;
  if (write_error == 0 && encoded) return {};
  // A full disk leaves an empty or cut file that no clip will ever own.
  ::unlink(path.c_str());
  if (write_error != 0) return Unexpected{os_error_text(write_error)};
  return Unexpected{encoded.error()};
}

}  // namespace quendaro
