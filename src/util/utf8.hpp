#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace quendaro {

// Length in bytes of the well-formed UTF-8 sequence at the start of `s`, or 0
// when it starts with an ill-formed one (or `s` is empty). Inline: the JSON
// writer calls it for every non-ASCII character.
struct Utf8Lead {
  size_t length;                   // 0: not a lead byte
  unsigned char second_lo = 0x80;  // allowed range of the second byte
  unsigned char second_hi = 0xBF;
};

// What a lead byte promises: sequence length and the second byte's range
// (no overlongs, no surrogates, nothing above U+10FFFF).
inline Utf8Lead utf8_lead(unsigned char b0) {
  if (b0 < 0x80) return {1};
  if (b0 >= 0xC2 && b0 <= 0xDF) return {2};
  if (b0 == 0xE0) return {3, 0xA0, 0xBF};
  if (b0 == 0xED) return {3, 0x80, 0x9F};
  if (b0 >= 0xE1 && b0 <= 0xEF) return {3};
  if (b0 == 0xF0) return {4, 0x90, 0xBF};
  if (b0 == 0xF4) return {4, 0x80, 0x8F};
  if (b0 >= 0xF1 && b0 <= 0xF3) return {4};
  return {0};
}

inline size_t utf8_sequence_length(std::string_view s) {
  if (s.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const Utf8Lead lead = utf8_lead(p[0]);
  if (lead.length <= 1) return lead.length;
  if (s.size() < lead.length || p[1] < lead.second_lo || p[1] > lead.second_hi) return 0;
  for (size_t i = 2; i < lead.length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return lead.length;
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

// Decodes the scalar value at `pos` and advances `pos`. Malformed bytes
// decode as U+FFFD, one byte at a time, so every input makes progress.
char32_t next_scalar(std::string_view text, std::size_t& pos);

// The text without White_Space characters at both ends.
std::string_view trim_unicode_white_space(std::string_view text);

// True when some code point of valid UTF-8 text `s` is Unicode white space.
bool contains_unicode_white_space(std::string_view s);

// `text` made safe for one line of a log or of standard error: valid UTF-8
// stays as it is; C0 controls, DEL and C1 controls become visible escapes
// ("\n", "\t", "\r", "\x1b", "\u0085"), and bytes that are not UTF-8 become
// "\xNN". Texts from libraries or the network may hold any of them.
std::string one_line_text(std::string_view text);

}  // namespace quendaro
