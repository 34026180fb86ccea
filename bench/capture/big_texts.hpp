#pragma once
// The huge texts of the benchmarks that measure copies, the store and
// start-up with one of them in the history against the same history without
// it: 400 MB of "x" (nothing to mask), and two that the masking renders
// partly masked — 200 MB of "a" ending in an access key, and 400 MB of random
// URL-safe base64, in which token prefixes turn up by chance.
#include <cstddef>
#include <optional>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "capture/masking.hpp"

namespace quendaro::bench {

struct BigText {
  std::string text;
  std::string masked;  // mask_sensitive of the text; empty when nothing is masked
};

enum class BigTextKind { plain_400mb, access_key_after_200mb, random_base64_400mb };

// The text and its masked rendering, made the way the capture loop makes
// them; nothing when a text meant to be masked was not (then the figures
// would mean nothing).
inline std::optional<BigText> big_text(BigTextKind kind) {
  BigText big;
  switch (kind) {
    case BigTextKind::plain_400mb: big.text.assign(400'000'000, 'x'); return big;
    case BigTextKind::access_key_after_200mb:
      big.text.assign(200'000'000, 'a');
      big.text += " AKIAABCDEFGHIJKLMNOP";
      break;
    case BigTextKind::random_base64_400mb: {
      // In lines of 76 characters, as base64 is usually printed: a token
      // pattern then ends at the line's end, and the rendering is about as
      // long as the text.
      static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
      big.text.resize(400'000'000);
      std::mt19937_64 rng(20240601);
      std::uint64_t bits = 0;
      for (std::size_t at = 0; at < big.text.size(); ++at) {
        if (at % 77 == 76) {
          big.text[at] = '\n';
          continue;
        }
        if (at % 10 == 0) bits = rng();
        big.text[at] = kAlphabet[bits & 63];
        bits >>= 6;
      }
      break;
    }
  }
  auto masked = mask_sensitive(big.text);
  if (!masked) return std::nullopt;
  big.masked = std::move(*masked);
  return big;
}

// The ratio of the run's totals, with the text against without it, is meant
// to stay under 1.5; one iteration is too noisy to judge by.
inline void flag_ratio(benchmark::State& state, double with_total, double without_total) {
  if (with_total >= 1.5 * without_total) state.SetLabel("ratio over 1.5");
}

}  // namespace quendaro::bench
