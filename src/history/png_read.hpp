#pragma once
#include <cstdint>
#include <span>

#include "history/image.hpp"
#include "util/expected.hpp"

namespace quendaro {

// Decoded image size above which an image is refused.
inline constexpr std::uint64_t kMaxDecodedImageBytes = std::uint64_t{512} << 20;

// Whether the bytes start with the PNG signature.
bool looks_like_png(std::span<const std::uint8_t> bytes);

// Decodes a PNG into 8-bit RGBA straight from the file's samples: palettes,
// transparency chunks and grey are expanded, 16-bit samples are scaled to
// 8 bits, and gamma or colour-profile chunks change nothing, so a picture
// hashes alike whatever form it was saved in. The size is checked against
// `limit` from the header, before any pixel memory is taken.
Expected<RgbaImage> decode_png(std::span<const std::uint8_t> bytes, std::uint64_t limit = kMaxDecodedImageBytes);

}  // namespace quendaro
