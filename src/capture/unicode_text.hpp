#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "util/utf8.hpp"

namespace quendaro {

// ISO 8859-1 bytes as UTF-8: each byte becomes the character with its code.
std::string latin1_to_utf8(std::string_view bytes);

}  // namespace quendaro
