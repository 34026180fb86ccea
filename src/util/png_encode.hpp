#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "util/expected.hpp"

namespace quendaro {

// Receives the encoded bytes in order, a piece at a time.
using PngSink = std::function<void(const std::uint8_t* data, std::size_t length)>;

// Encodes `width`×`height` 8-bit RGBA pixels (rows top to bottom, no
// padding) as an 8-bit RGBA, non-interlaced PNG into `sink`. Refuses an
// empty image or a pixel buffer of the wrong size; other errors carry
// libpng's text.
Expected<void> write_png_rgba(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                              const PngSink& sink);

// The same PNG as one string of bytes.
Expected<std::string> encode_png_rgba(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);

}  // namespace quendaro
