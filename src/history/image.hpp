#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "util/expected.hpp"

namespace quendaro {

// 8-bit RGBA pixels, rows from the top, no padding: width * height * 4 bytes,
// not premultiplied.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  bool operator==(const RgbaImage&) const = default;
};

// SipHash-1-3 of exactly the pixel bytes under the all-zero key. Images with
// the same bytes but other dimensions hash alike.
std::uint64_t pixel_hash(const RgbaImage& image);

// Fits the image into box_width x box_height, never enlarging: scale by the
// smaller ratio (32-bit float), each side rounded half away from zero and at
// least 1; reduced by area averaging.
RgbaImage fit_thumbnail(const RgbaImage& image, std::uint32_t box_width, std::uint32_t box_height);

// Writes an 8-bit RGBA, non-interlaced PNG (created or truncated, mode 0600
// when new). On failure the file is removed, so no empty or partial image is
// left behind. Errors carry the failing layer's text.
Expected<void> save_png(const RgbaImage& image, const std::filesystem::path& path);

// Decodes an image of any format the image decoder recognises by content.
Expected<RgbaImage> decode_image(std::span<const std::uint8_t> bytes);
Expected<RgbaImage> load_image_file(const std::filesystem::path& path);

}  // namespace quendaro
