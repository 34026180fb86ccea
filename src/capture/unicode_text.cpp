/*
 * Converts ISO 8859-1 bytes to UTF-8 by code; bytes under 0x80 are copied unchanged.
 */
#include "capture/unicode_text.hpp"

#include "util/utf8.hpp"

namespace quendaro {

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else {
      // High bytes become two bytes; 0xE9 becomes C3 A9.
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

}  // namespace quendaro
