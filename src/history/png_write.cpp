#include <fcntl.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <string>

#include "history/image.hpp"
#include "util/fs.hpp"

namespace quendaro {
namespace {

struct PngFailure {
  std::string text;
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  failure->text = message ? message : "PNG encoding failed";
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// libpng's error handling long-jumps, so everything it touches lives in
// plain storage owned by the caller.
bool encode(FILE* file, const RgbaImage& image, PngFailure& failure) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_png_error, on_png_warning);
  if (png == nullptr) {
    failure.text = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    failure.text = "out of memory";
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  // Speed over size: images are stored on every capture, screenshots are big.
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    png_write_row(png, const_cast<png_bytep>(image.pixels.data() + y * stride));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Expected<void> save_png(const RgbaImage& image, const std::filesystem::path& path) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return Unexpected{"invalid image dimensions"};
  }
  // Clip images are as private as the texts beside them.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Unexpected{os_error_text(errno)};
  FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    int err = errno;
    ::close(fd);
    return Unexpected{os_error_text(err)};
  }
  static thread_local char buffer[8192];
  std::setvbuf(file, buffer, _IOFBF, sizeof buffer);
  PngFailure failure;
  bool encoded = encode(file, image, failure);
  int write_error = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
  if (std::fclose(file) != 0 && write_error == 0) write_error = errno ? errno : EIO;
  if (write_error != 0) return Unexpected{os_error_text(write_error)};
  if (!encoded) return Unexpected{failure.text};
  return {};
}

}  // namespace quendaro
