#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace quendaro {

// Length in bytes of the well-formed UTF-8 sequence at the start of `s`, or 0
// when it starts with an ill-formed one (or `s` is empty).
size_t utf8_sequence_length(std::string_view s);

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
