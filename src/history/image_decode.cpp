/*
 * Turns encoded image bytes into an RgbaImage. PNG data goes to decode_png; any other data goes
 * through a GdkPixbufLoader, whose pixbuf is copied row by row into tightly packed RGBA. During
 * that copy the row stride is dropped, and opaque alpha is added where the source lacks it.
 * load_image_file reads a whole file and passes its bytes to decode_image, so both entry points
 * choose the decoder the same way.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "history/image.hpp"
#include "history/png_read.hpp"
#include "shell/gobject.hpp"
#include "util/fs.hpp"

namespace quendaro {

Expected<RgbaImage> decode_image(std::span<const std::uint8_t> bytes) {
  // One PNG decoder for every path, so a picture keeps its pixels (and its
  // hash) however it reaches the history.
  if (looks_like_png(bytes)) return decode_png(bytes);
  const auto loader = GRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &error);
  // Close in every case: the loader must not be finalised while open.
  GError* close_error = nullptr;
  // After a failed write, close is given no error slot, so the write's error stays the one
  // reported. ok holds only if both the write and the close succeed.
  ok = gdk_pixbuf_loader_close(loader.get(), ok ? &close_error : nullptr) && ok;
  // A close error is reported only when the write gave none; otherwise it is freed here.
  if (!error && close_error)
    error = close_error;
  else if (close_error)
    g_error_free(close_error);

  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  // Null either because a step failed or because the loader recognised no complete image.
  if (pixbuf == nullptr) {
    // The message is copied into the string before its GError is freed.
    std::string text = error ? error->message : "unrecognised image data";
    if (error) g_error_free(error);
    return Unexpected{text};
  }
  if (error) g_error_free(error);

  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || width <= 0 || height <= 0 || (channels != 3 && channels != 4)) {
    return Unexpected{"unsupported image layout"};
  }
  RgbaImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  const guint8* src = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < height; ++y) {
    // Rows are found by rowstride, which may be larger than width * channels, so source rows can
    // carry padding.
    const guint8* row = src + static_cast<std::size_t>(y) * stride;
    std::uint8_t* dst = image.pixels.data() + static_cast<std::size_t>(y) * width * 4;
    // Four channels with alpha already have the RGBA byte order, so the whole row copies at once.
    // Four channels without alpha take the loop below and get alpha 255.
    if (channels == 4 && alpha) {
      std::memcpy(dst, row, static_cast<std::size_t>(width) * 4);
      continue;
    }
    for (int x = 0; x < width; ++x) {
      dst[x * 4 + 0] = row[x * channels + 0];
      dst[x * 4 + 1] = row[x * channels + 1];
      dst[x * 4 + 2] = row[x * channels + 2];
      dst[x * 4 + 3] = 255;
    }
  }
  return image;
}

Expected<RgbaImage> load_image_file(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return Unexpected{bytes.error()};
  return decode_image(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

}  // namespace quendaro
