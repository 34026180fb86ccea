#pragma once
// Two huge texts that the masking renders partly masked, for the benchmarks
// that measure copies and start-up with one of them in the history against
// an empty history: 200 MB of "a" ending in an access key, and 400 MB of
// random URL-safe base64, in which token prefixes turn up by chance.
#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "capture/masking.hpp"

namespace quendaro::bench {

struct BigMaskedText {
  std::string text;
  std::string masked;  // mask_sensitive of the text
};

enum class BigText { access_key_after_200mb, random_base64_400mb };

inline std::string_view big_text_name(BigText kind) {
  return kind == BigText::access_key_after_200mb ? "200 MB of a and an access key" : "400 MB of random base64";
}

// The text and its masked rendering, made the way the capture loop makes it;
// nothing when the masking found nothing (then the figures would mean nothing).
inline std::optional<BigMaskedText> big_masked_text(BigText kind) {
  BigMaskedText big;
  if (kind == BigText::access_key_after_200mb) {
    big.text.assign(200'000'000, 'a');
    big.text += " AKIAABCDEFGHIJKLMNOP";
  } else {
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
  }
  auto masked = mask_sensitive(big.text);
  if (!masked) return std::nullopt;
  big.masked = std::move(*masked);
  return big;
}

}  // namespace quendaro::bench
