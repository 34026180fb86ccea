#pragma once
#include <string>
#include <string_view>

namespace quendaro::x11_text {

bool is_valid_utf8(std::string_view bytes);
// Decodes UTF-8, replacing each maximal invalid subpart by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace quendaro::x11_text
