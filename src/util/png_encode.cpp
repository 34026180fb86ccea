/*
 * Encodes 8-bit RGBA pixels as a PNG through libpng and streams the bytes to a caller's sink.
 * write_png_rgba checks the sizes, encode creates and always destroys the libpng structures, and
 * write_rows holds the setjmp point where libpng's errors land. A failed write leaves its message
 * in encode's string through the error pointer. encode_png_rgba collects the same stream into one
 * string.
 */
#include "util/png_encode.hpp"

#include <png.h>

#include <csetjmp>

#include "util/png_errors.hpp"

namespace quendaro {
namespace {

// libpng calls this for each piece of output; the io pointer is the sink set in write_rows.
void to_sink(png_structp png, png_bytep data, png_size_t length) {
  (*static_cast<const PngSink*>(png_get_io_ptr(png)))(data, length);
}

void no_flush(png_structp) {}

// libpng's error handling long-jumps back here; nothing in this frame has a
// destructor, and the message it leaves lives in the caller's frame.
bool write_rows(png_structp png, png_infop info, std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba,
                const PngSink& sink) {
  // setjmp returns non-zero when png_error_to_text jumps back, and by then the message is already
  // in encode's string.
  if (setjmp(png_jmpbuf(png))) return false;
  // libpng takes a non-const pointer; to_sink only casts it back to const and calls it.
  png_set_write_fn(png, const_cast<PngSink*>(&sink), to_sink, no_flush);
  // Speed over size: images are encoded on every capture, some while the
  // clipboard lock is held, and screenshots are big.
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t stride = std::size_t{width} * 4;
  for (std::uint32_t y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(rgba + y * stride));
  }
  png_write_end(png, nullptr);
  return true;
}

Expected<void> encode(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba, const PngSink& sink) {
  std::string error;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, png_error_to_text, png_ignore_warning);
  if (png == nullptr) return Unexpected{"out of memory"};
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return Unexpected{"out of memory"};
  }
  // The structures are destroyed on both paths, because the jump lands inside write_rows and then
  // returns here normally.
  const bool written = write_rows(png, info, width, height, rgba, sink);
  png_destroy_write_struct(&png, &info);
  if (!written) return Unexpected{error};
  return {};
}

}  // namespace

Expected<void> write_png_rgba(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                              const PngSink& sink) {
  // The division check cannot wrap where width × height × 4 would. The product check catches bytes
  // the division drops: width 3, height 2 and 25 bytes pass the first (25/4/3 = 2) but fail the
  // second (25 ≠ 24).
  if (width == 0 || height == 0 || rgba.size() / 4 / width != height ||
      rgba.size() != std::size_t{width} * height * 4) {
    return Unexpected{"invalid image dimensions"};
  }
  return encode(width, height, rgba.data(), sink);
}

Expected<std::string> encode_png_rgba(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
  std::string out;
  auto written = write_png_rgba(width, height, rgba, [&out](const std::uint8_t* data, std::size_t length) {
    out.append(reinterpret_cast<const char*>(data), length);
  });
  if (!written) return Unexpected{written.error()};
  return out;
}

}  // namespace quendaro
