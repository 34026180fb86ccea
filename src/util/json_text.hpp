#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace quendaro {

// Appends `s` as a JSON string: quotation mark and backslash escaped,
// U+0008/9/A/C/D as \b \t \n \f \r, other controls below U+0020 as \u00xx
// (lower-case hex), everything else (solidus and non-ASCII included) as is.
// Ill-formed UTF-8 is written as U+FFFD so the output is always valid JSON.
void append_json_string(std::string& out, std::string_view s);

// Appends an unsigned decimal integer.
void append_json_uint(std::string& out, std::uint64_t value);

}  // namespace quendaro
