/*
 * Checks and repairs UTF-8 byte strings. sequence_length classifies the sequence at one position
 * against the well-formed byte ranges, and both public functions step through their input with it.
 * is_valid_utf8 stops at the first bad sequence, while utf8_lossy writes one replacement per
 * maximal invalid subpart and skips that many bytes.
 */
#include "x11/text.hpp"

#include <cstdint>

namespace quendaro::x11_text {
namespace {

// Length of the valid UTF-8 sequence at `pos`, or 0 with `bad` set to the
// number of bytes that form the maximal invalid subpart.
std::size_t sequence_length(std::string_view s, std::size_t pos, std::size_t& bad) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(pos);
  // A lone continuation byte or an impossible lead such as 0xC0 or 0xF5 is one bad byte.
  bad = 1;
  if (lead < 0x80) return 1;
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    // Narrowed second-byte ranges reject overlong forms (E0, F0), surrogates (ED) and code points
    // above U+10FFFF (F4).
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    // A sequence cut off by the end counts the bytes present: E2 82 at the end gives bad = 2 and a
    // single replacement.
    if (pos + k >= s.size()) {
      bad = k;
      return 0;
    }
    const std::uint8_t b = byte(pos + k);
    const std::uint8_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    // F0 80 fails at k = 1, so only the lead is replaced and 80 gets its own replacement next.
    if (b < min || b > max) {
      bad = k;
      return 0;
    }
  }
  return need;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t bad;
    const std::size_t n = sequence_length(bytes, pos, bad);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t bad;
    const std::size_t n = sequence_length(bytes, pos, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // bad is at least 1, so the loop always advances.
      pos += bad;
    } else {
      out.append(bytes.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

}  // namespace quendaro::x11_text
