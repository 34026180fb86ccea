#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace quendaro {

// Paths of the "file://" lines of a text/uri-list: lines split at LF, one
// trailing CR removed, the rest after "file://" percent-decoded; lines that
// decode to invalid UTF-8 are left out. A host part stays in the path.
std::vector<std::string> split_uri_list(std::string_view text);

// "%XY" with two hexadecimal digits becomes the byte; anything else stays.
std::string percent_decode(std::string_view text);

}  // namespace quendaro
