#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace quendaro {

// Length in bytes of the well-formed UTF-8 sequence at the start of `s`, or 0
// when it starts with an ill-formed one (or `s` is empty). Inline: the JSON
// writer calls it for every non-ASCII character.
inline size_t utf8_sequence_length(std::string_view s) {
  if (s.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < len || p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return len;
}

// Bytes of the maximal invalid subpart at the start of non-empty `s` that
// does not start with a well-formed sequence (at least 1).
size_t utf8_invalid_subpart_length(std::string_view s);

bool is_valid_utf8(std::string_view s);

// `s` with every ill-formed sequence (each maximal invalid subpart) replaced by
// U+FFFD, the way lossy UTF-8 decoding usually works.
std::string utf8_lossy(std::string_view s);

// Byte length of the first `max_chars` code points of valid UTF-8 text `s`
// (all of `s` when it holds no more than that).
size_t utf8_prefix_bytes(std::string_view s, size_t max_chars);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// True when some code point of valid UTF-8 text `s` is Unicode white space.
bool contains_unicode_white_space(std::string_view s);

}  // namespace quendaro
