/*
 * Turns text and numbers into JSON through JsonWriter, which gathers pieces in a 16 KiB buffer and
 * appends it to the caller's string when full, on flush or on destruction. Every writer stores
 * straight into buf_ at used_, so it first calls room with the most it may write. string scans
 * 16-byte blocks with bit masks, copies clean blocks whole and handles the first flagged byte on
 * its own. valid_utf8_string skips validation and takes escapes from a constant table.
 */
#include "util/json_text.hpp"

#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <nlohmann/json.hpp>

#include "util/utf8.hpp"

namespace quendaro {
namespace {

constexpr std::size_t kBlock = 16;
// Longest output of one input byte: "\u00xx" (6), or U+FFFD (3).
constexpr std::size_t kMaxExpansion = 6;

inline bool needs_look(unsigned char c) { return c < 0x20 || c >= 0x80 || c == '"' || c == '\\'; }

// Bit i set when byte i of the block needs an escape: below U+0020, '"' or
// '\\'. Non-ASCII bytes pass.
inline unsigned escaped_bytes(const char* p) {
#if defined(__SSE2__)
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Flip the top bit so that an unsigned "below 0x20" becomes a signed compare.
  __m128i flipped = _mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80)));
  // After the flip, 0x00..0x1F becomes 0x80..0x9F, negative and below 0xA0 as signed: 0x0A turns
  // into 0x8A and is flagged, while 0xC3 turns into 0x43 and is not.
  __m128i below = _mm_cmplt_epi8(flipped, _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80)));
  __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(below, _mm_or_si128(quote, backslash))));
#else
  unsigned mask = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c == '"' || c == '\\') mask |= 1u << i;
  }
  return mask;
#endif
}

// Bit i set when byte i of the block is non-ASCII.
inline unsigned non_ascii_bytes(const char* p) {
#if defined(__SSE2__)
  // movemask gathers the top bit of each byte, which is set exactly for bytes 0x80 and above.
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
#else
  unsigned mask = 0;
  for (std::size_t i = 0; i < kBlock; ++i) mask |= (static_cast<unsigned char>(p[i]) >> 7) << i;
  return mask;
#endif
}

// Bit i set when byte i needs a look: an escape or the start of a sequence
// to validate.
inline unsigned flagged_bytes(const char* p) { return escaped_bytes(p) | non_ascii_bytes(p); }

// For every byte its output (up to six bytes) and, in the top byte, the
// output length: written with one 8-byte store, no branch per byte.
struct EscapeTable {
  std::uint64_t entry[256];
  constexpr EscapeTable() : entry() {
    const char hex[] = "0123456789abcdef";
    for (unsigned c = 0; c < 256; ++c) {
      char out[6] = {};
      unsigned len = 0;
      auto put = [&](char ch) { out[len++] = ch; };
      switch (c) {
        case '"':
          put('\\');
          put('"');
          break;
        case '\\':
          put('\\');
          put('\\');
          break;
        case '\b':
          put('\\');
          put('b');
          break;
        case '\t':
          put('\\');
          put('t');
          break;
        case '\n':
          put('\\');
          put('n');
          break;
        case '\f':
          put('\\');
          put('f');
          break;
        case '\r':
          put('\\');
          put('r');
          break;
        default:
          if (c < 0x20) {
            put('\\');
            put('u');
            put('0');
            put('0');
            put(hex[c >> 4]);
            put(hex[c & 0xF]);
          } else {
            put(static_cast<char>(c));
          }
      }
      // Output bytes go low first and the length into bits 56 to 63: '\n' gives
      // 0x0200000000006E5C, a backslash (0x5C) then 'n' (0x6E).
      std::uint64_t e = static_cast<std::uint64_t>(len) << 56;
      for (unsigned i = 0; i < len; ++i) e |= static_cast<std::uint64_t>(static_cast<unsigned char>(out[i])) << (8 * i);
      entry[c] = e;
    }
  }
};
constexpr EscapeTable kEscapes;

inline char* put_escaped(char* dst, unsigned char c) {
  std::uint64_t e = kEscapes.entry[c];
  std::memcpy(dst, &e, 8);  // little-endian: output bytes first
  // All eight bytes are stored but only the length counts; the rest are overwritten by the next
  // write, so the caller must leave eight bytes of room.
  return dst + (e >> 56);
}

}  // namespace

void JsonWriter::flush() {
  out_.append(buf_, used_);
  used_ = 0;
}

void JsonWriter::raw(std::string_view text) {
  // Long text is appended directly after a flush, so the bytes already buffered still come first
  // and the buffer need not hold it.
  if (text.size() > kSize / 2) {
    flush();
    out_.append(text);
    return;
  }
  room(text.size());
  std::memcpy(buf_ + used_, text.data(), text.size());
  used_ += text.size();
}

void JsonWriter::uint(std::uint64_t value) {
  // 24 bytes cover the 20 digits of the largest uint64.
  room(24);
  auto result = std::to_chars(buf_ + used_, buf_ + kSize, value);
  used_ = static_cast<std::size_t>(result.ptr - buf_);
}

void JsonWriter::string(std::string_view s) {
  raw('"');
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Enough for one pass, which writes at most a 16-byte copy, or a clean prefix of up to 15
    // bytes plus one escape or sequence.
    room(kBlock * kMaxExpansion);
    char* dst = buf_ + used_;
    // Clean stretches go through a block at a time.
    if (i + kBlock <= n) {
      unsigned mask = flagged_bytes(p + i);
      if (mask == 0) {
        std::memcpy(dst, p + i, kBlock);
        used_ += kBlock;
        i += kBlock;
        continue;
      }
      // The mask is non-zero here, as ctz needs: mask 0b100 gives clean = 2, so bytes 0 and 1 are
      // kept and byte 2 is handled below.
      unsigned clean = static_cast<unsigned>(__builtin_ctz(mask));
      // Copying the whole block avoids a copy of variable length; the bytes past the prefix are
      // overwritten by what follows.
      std::memcpy(dst, p + i, kBlock);  // only the clean prefix counts
      dst += clean;
      i += clean;
    } else {
      while (i < n && !needs_look(static_cast<unsigned char>(p[i]))) *dst++ = p[i++];
      if (i == n) {
        used_ = static_cast<std::size_t>(dst - buf_);
        break;
      }
    }
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c >= 0x80) {
      // A length of zero is treated as ill-formed: U+FFFD goes out and utf8_invalid_subpart_length
      // gives how many bytes to skip.
      std::size_t len = utf8_sequence_length(std::string_view(p + i, n - i));
      if (len > 0) {
        std::memcpy(dst, p + i, len);
        dst += len;
        i += len;
      } else {
        std::memcpy(dst, "\xEF\xBF\xBD", 3);
        dst += 3;
        i += utf8_invalid_subpart_length(std::string_view(p + i, n - i));
      }
    } else {
      *dst++ = '\\';
      switch (c) {
        case '"': *dst++ = '"'; break;
        case '\\': *dst++ = '\\'; break;
        case '\b': *dst++ = 'b'; break;
        case '\t': *dst++ = 't'; break;
        case '\n': *dst++ = 'n'; break;
        case '\f': *dst++ = 'f'; break;
        case '\r': *dst++ = 'r'; break;
        default: {
          static const char hex[] = "0123456789abcdef";
          std::memcpy(dst, "u00", 3);
          dst[3] = hex[c >> 4];
          dst[4] = hex[c & 0xF];
          dst += 5;
        }
      }
      ++i;
    }
    used_ = static_cast<std::size_t>(dst - buf_);
  }
  raw('"');
}

void JsonWriter::valid_utf8_string(std::string_view s) {
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
  // The table entries rely on little-endian stores, so other byte orders fall back to the
  // validating writer.
  string(s);
#else
  raw('"');
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
  // Room for one block at the largest expansion plus the 8-byte stores.
  constexpr std::size_t kRoom = kBlock * kMaxExpansion + 8;
  for (; i + kBlock <= n; i += kBlock) {
    room(kRoom);
    char* dst = buf_ + used_;
    // Non-ASCII bytes are valid here and pass as they are; a block with any escape goes through
    // the table byte by byte.
    if (escaped_bytes(p + i) == 0) {
      std::memcpy(dst, p + i, kBlock);
      used_ += kBlock;
      continue;
    }
    for (std::size_t k = 0; k < kBlock; ++k) dst = put_escaped(dst, static_cast<unsigned char>(p[i + k]));
    used_ = static_cast<std::size_t>(dst - buf_);
  }
  // The tail of fewer than 16 bytes fits the same room.
  room(kRoom);
  char* dst = buf_ + used_;
  for (; i < n; ++i) dst = put_escaped(dst, static_cast<unsigned char>(p[i]));
  used_ = static_cast<std::size_t>(dst - buf_);
  raw('"');
#endif
}

// The writer flushes into out when it goes out of scope at the end of the function.
void append_json_string(std::string& out, std::string_view s) {
  JsonWriter writer(out);
  writer.string(s);
}

void append_json_uint(std::string& out, std::uint64_t value) {
  JsonWriter writer(out);
  writer.uint(value);
}

std::string describe_json_value(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null: return "null";
    case T::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case T::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case T::number_float: {
      std::string text = v.dump();
      // A float dumped without a point or exponent gets ".0", so text "2" reads "2.0" and stays
      // apart from an integer.
      if (text.find_first_of(".eE") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case T::string: return "string " + v.dump();
    case T::array: return "sequence";
    case T::object: return "map";
    default: return "value";
  }
}

}  // namespace quendaro
