/*
 * Shrinks images by area averaging and hashes their pixels. footprints lists, for each output
 * column or row, the source indices it covers and their weights. fit_thumbnail applies the column
 * weights within each contributing source row, then the row weights, one output row at a time.
 */
#include <algorithm>
#include <cmath>

#include "history/image.hpp"
#include "history/siphash.hpp"

namespace quendaro {
namespace {

struct Tap {
  std::uint32_t index;
  float weight;  // share of the output pixel's footprint, summing to 1
};

// For each output pixel, the source pixels its footprint covers and how much.
std::vector<std::vector<Tap>> footprints(std::uint32_t in, std::uint32_t out) {
  std::vector<std::vector<Tap>> result(out);
  // The ratio is at least 1 because fit_thumbnail never enlarges. Example: in 5, out 2 gives ratio
  // 2.5. Output 0 covers [0, 2.5): sources 0 and 1 weigh 0.4 each, source 2 weighs 0.2. Output 1
  // covers [2.5, 5): sources 2, 3 and 4 weigh 0.2, 0.4 and 0.4.
  const double ratio = static_cast<double>(in) / out;
  for (std::uint32_t o = 0; o < out; ++o) {
    double start = o * ratio;
    double end = std::min<double>((o + 1) * ratio, in);
    auto first = static_cast<std::uint32_t>(std::floor(start));
    for (std::uint32_t s = first; s < in && s < end; ++s) {
      double covered = std::min<double>(end, s + 1.0) - std::max<double>(start, s);
      // Slivers left by floating-point rounding at the edges are skipped.
      if (covered > 1e-9) result[o].push_back({s, static_cast<float>(covered / ratio)});
    }
  }
  return result;
}

std::uint32_t fitted_side(std::uint32_t side, float scale) {
  // std::round rounds halves away from zero; a side that rounds to 0 becomes 1.
  float scaled = std::round(static_cast<float>(side) * scale);
  if (scaled < 1.0f) return 1;
  return static_cast<std::uint32_t>(scaled);
}

}  // namespace

std::uint64_t pixel_hash(const RgbaImage& image) { return siphash13(0, 0, image.pixels); }

RgbaImage fit_thumbnail(const RgbaImage& image, std::uint32_t box_width, std::uint32_t box_height) {
  const std::uint32_t w = image.width, h = image.height;
  if (w == 0 || h == 0) return image;
  // Including 1.0 in the minimum stops enlargement. Example: 1920x1080 in the 240x128 box gives
  // min(0.125, 0.1185...) = 0.1185, so 1920 becomes 227.56, rounded to 228, and 1080 becomes 128.
  float scale = std::min({static_cast<float>(box_width) / static_cast<float>(w),
                          static_cast<float>(box_height) / static_cast<float>(h), 1.0f});
  const std::uint32_t nw = fitted_side(w, scale), nh = fitted_side(h, scale);
  // When rounding leaves both sides unchanged, the pixels are returned untouched rather than
  // resampled.
  if (nw == w && nh == h) return image;

  const auto columns = footprints(w, nw);
  const auto rows = footprints(h, nh);
  RgbaImage out{nw, nh, std::vector<std::uint8_t>(static_cast<std::size_t>(nw) * nh * 4)};
  // Accumulates one output row, four floats per output pixel, and is reset for each row.
  std::vector<float> sum(static_cast<std::size_t>(nw) * 4);
  for (std::uint32_t oy = 0; oy < nh; ++oy) {
    std::fill(sum.begin(), sum.end(), 0.0f);
    for (const Tap& row_tap : rows[oy]) {
      const std::uint8_t* src = image.pixels.data() + static_cast<std::size_t>(row_tap.index) * w * 4;
      for (std::uint32_t ox = 0; ox < nw; ++ox) {
        float r = 0, g = 0, b = 0, a = 0;
        for (const Tap& tap : columns[ox]) {
          const std::uint8_t* p = src + static_cast<std::size_t>(tap.index) * 4;
          r += tap.weight * p[0];
          g += tap.weight * p[1];
          b += tap.weight * p[2];
          a += tap.weight * p[3];
        }
        float* acc = &sum[static_cast<std::size_t>(ox) * 4];
        acc[0] += row_tap.weight * r;
        acc[1] += row_tap.weight * g;
        acc[2] += row_tap.weight * b;
        acc[3] += row_tap.weight * a;
      }
    }
    std::uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(oy) * nw * 4;
    for (std::size_t i = 0; i < sum.size(); ++i) {
      // Weighted float sums can land just outside 0..255, so each value is rounded and clamped.
      float v = std::round(sum[i]);
      dst[i] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
    }
  }
  return out;
}

}  // namespace quendaro
