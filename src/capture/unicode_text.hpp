#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace quendaro {

// Decodes the scalar value at `pos` and advances `pos`. Malformed bytes
// decode as U+FFFD, one byte at a time, so every input makes progress.
char32_t next_scalar(std::string_view text, std::size_t& pos);

// The text without White_Space characters at both ends.
std::string_view trim_unicode_white_space(std::string_view text);

// ISO 8859-1 bytes as UTF-8: each byte becomes the character with its code.
std::string latin1_to_utf8(std::string_view bytes);

}  // namespace quendaro
