/*
 * UTF-8 helpers for checking, repairing, counting, trimming and escaping text. Validation and
 * repair take their sequence rules from utf8_sequence_length and utf8_lead in the header.
 * next_scalar builds on the same rules and feeds the trimming, while contains_unicode_white_space
 * decodes on its own and expects valid input.
 */
#include "util/utf8.hpp"

#include <cstdint>

namespace quendaro {

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t len = utf8_sequence_length(s.substr(i));
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Needs non-empty s. The subpart is the lead byte plus, when the second byte is in the lead's
// range, the continuation bytes that follow up to the promised length. For example, E0 80 gives 1
// (0x80 is below 0xA0), so each byte becomes its own U+FFFD, while E2 82 followed by 'A' gives 2.
size_t utf8_invalid_subpart_length(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const Utf8Lead lead = utf8_lead(p[0]);
  if (lead.length <= 1) return 1;
  size_t i = 1;
  if (i < s.size() && p[i] >= lead.second_lo && p[i] <= lead.second_hi) {
    ++i;
    while (i < lead.length && i < s.size() && (p[i] & 0xC0) == 0x80) ++i;
  }
  return i;
}

std::string utf8_lossy(std::string_view s) {
  // Valid text is copied as it is, skipping the rebuild.
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    size_t len = utf8_sequence_length(s.substr(i));
    if (len > 0) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += utf8_invalid_subpart_length(s.substr(i));
    }
  }
  return out;
}

size_t utf8_prefix_bytes(std::string_view s, size_t max_chars) {
  // Quick exit: a text of at most max_chars bytes has at most max_chars
  // code points.
  if (s.size() <= max_chars) return s.size();
  // This counts lead bytes, and the index of lead number max_chars + 1 is the cut: "héllo" with 2
  // gives 3, the byte of the first 'l'.
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == max_chars) return i;
      ++chars;
    }
  }
  return s.size();
}

bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

bool contains_unicode_white_space(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  // This decodes by lead-byte ranges without checking; a sequence cut off at the end uses only the
  // bytes present.
  for (size_t i = 0; i < n;) {
    unsigned char b = p[i];
    char32_t c;
    size_t len;
    if (b < 0x80) {
      c = b;
      len = 1;
    } else if (b < 0xE0) {
      c = (b & 0x1F);
      len = 2;
    } else if (b < 0xF0) {
      c = (b & 0x0F);
      len = 3;
    } else {
      c = (b & 0x07);
      len = 4;
    }
    for (size_t k = 1; k < len && i + k < n; ++k) c = (c << 6) | (p[i + k] & 0x3F);
    if (is_unicode_white_space(c)) return true;
    i += len;
  }
  return false;
}

char32_t next_scalar(std::string_view text, std::size_t& pos) {
  const std::size_t length = utf8_sequence_length(text.substr(pos));
  if (length == 0) {
    ++pos;
    return U'\uFFFD';
  }
  // The mask is indexed by sequence length: E2 80 83 gives 0x2 after the mask, then 0x80, then
  // 0x2003.
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = static_cast<unsigned char>(text[pos]) & kLeadMask[length];
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  pos += length;
  return c;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!is_unicode_white_space(next_scalar(text, next))) break;
    start = next;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the first byte of the last character.
    std::size_t lead = end - 1;
    while (lead > start && end - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    // Decoding from the found lead must end exactly at end; otherwise the bytes there are not one
    // well-formed character.
    std::size_t pos = lead;
    const char32_t c = next_scalar(text, pos);
    // A malformed tail is never white space.
    if (pos != end || !is_unicode_white_space(c)) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

std::string one_line_text(std::string_view text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t n = utf8_sequence_length(text.substr(i));
    // Bytes below 0x20 and DEL also have length 1 and fall through to the escapes below.
    if (n == 1 && b >= 0x20 && b != 0x7f) {
      out.push_back(char(b));
    } else if (n == 2 && b == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
      // C1 controls (U+0080..U+009F): some terminals act on them like ESC sequences.
      const auto b1 = static_cast<unsigned char>(text[i + 1]);
      out.append("\\u00").push_back(digits[b1 >> 4]);
      out.push_back(digits[b1 & 0x0f]);
    } else if (n > 1) {
      out.append(text.substr(i, n));
    } else {
      // An ill-formed sequence has length 0; each such byte is escaped by itself, e.g. FF as \xff.
      n = 1;
      switch (b) {
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default: out.append("\\x").push_back(digits[b >> 4]); out.push_back(digits[b & 0x0f]);
      }
    }
    i += n;
  }
  return out;
}

}  // namespace quendaro
