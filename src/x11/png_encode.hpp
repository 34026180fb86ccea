#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quendaro {

// An 8-bit RGBA PNG file of `width`×`height` pixels (rows top to bottom,
// no padding). Absent for an empty image or a pixel buffer of the wrong size.
std::optional<std::string> encode_png_rgba(std::uint32_t width, std::uint32_t height,
                                           std::span<const std::uint8_t> rgba);

}  // namespace quendaro
