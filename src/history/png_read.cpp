/*
 * Decodes an in-memory PNG into 8-bit RGBA pixels with libpng, refusing images whose pixel bytes
 * exceed a caller's limit. decode_png checks the signature, then decode feeds libpng from a
 * ReadState cursor through read_from_memory and sets transforms toward four 8-bit channels,
 * rejecting any other result. Every libpng error long-jumps back into decode, and decode_png
 * returns the text left in ReadState.
 */
#include "history/png_read.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "util/png_errors.hpp"

namespace quendaro {
namespace {

struct ReadState {
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
  std::string error;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
  // Written as remaining < length so it cannot underflow, offset never passing the span's size;
  // short input raises a libpng error instead of reading past the end.
  if (state->bytes.size() - state->offset < length) png_error(png, "truncated PNG data");
  std::memcpy(out, state->bytes.data() + state->offset, length);
  state->offset += length;
}

// libpng's error handling long-jumps, so everything that outlives the jump
// is created before it and owned by the caller.
bool decode(ReadState& state, std::uint64_t limit, RgbaImage& image, std::vector<png_bytep>& rows) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state.error, png_error_to_text, png_ignore_warning);
  if (png == nullptr) {
    state.error = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    state.error = "out of memory";
    return false;
  }
  // Each later png_error, from libpng or this code, lands here: both structs are freed and false
  // returned.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &state, read_from_memory);
  png_read_info(png, info);

  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  // Bytes of the RGBA result, checked against limit before any pixel is decoded: 800 by 600 gives
  // 1,920,000.
  const std::uint64_t size = std::uint64_t{width} * height * 4;
  if (width == 0 || height == 0) png_error(png, "image has no pixels");
  if (size > limit) png_error(png, "image too large");

  // Only layout changes: no gamma, no colour management. libpng leaves
  // gAMA, sRGB, cHRM and iCCP alone unless asked to use them.
  const int colour = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (has_trns) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // An opaque alpha byte is added only when neither an alpha channel nor tRNS supplies one; 16-bit
  // gray plus alpha, say, is scaled to 8 bits and widened to RGB, already four channels.
  if ((colour & PNG_COLOR_MASK_ALPHA) == 0 && !has_trns) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // Confirms the transforms reached 8-bit RGBA, so each row pointer below spans exactly width*4
  // bytes.
  if (png_get_bit_depth(png, info) != 8 || png_get_channels(png, info) != 4 ||
      png_get_rowbytes(png, info) != std::size_t{width} * 4) {
    png_error(png, "unsupported PNG layout");
  }

  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<std::size_t>(size));
  rows.resize(height);
  // Row y starts y*width*4 bytes into the pixel buffer, which png_read_image fills in place across
  // all interlace passes.
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = image.pixels.data() + std::size_t{y} * width * 4;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

bool looks_like_png(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0;
}

Expected<RgbaImage> decode_png(std::span<const std::uint8_t> bytes, std::uint64_t limit) {
  if (!looks_like_png(bytes)) return Unexpected{"not a PNG image"};
  ReadState state{bytes, 0, {}};
  RgbaImage image;
  std::vector<png_bytep> rows;
  if (!decode(state, limit, image, rows)) return Unexpected{state.error};
  return image;
}

}  // namespace quendaro
