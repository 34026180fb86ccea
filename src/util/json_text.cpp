#include "util/json_text.hpp"

#include <charconv>
#include <cstring>

#include "util/utf8.hpp"

namespace quendaro {
namespace {

// 1 for the ASCII bytes that need an escape; non-ASCII bytes go through the
// UTF-8 check instead.
struct EscapeTable {
  bool needs[256] = {};
  constexpr EscapeTable() {
    for (int c = 0; c < 0x20; ++c) needs[c] = true;
    needs[static_cast<unsigned char>('"')] = true;
    needs[static_cast<unsigned char>('\\')] = true;
    for (int c = 0x80; c < 0x100; ++c) needs[c] = true;
  }
};
constexpr EscapeTable kEscape;

// True when none of the 8 bytes is below 0x20, '"', '\\' or 0x80 and above.
inline bool plain_word(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  std::uint64_t below_space = (w - ones * 0x20) & ~w;
  std::uint64_t x_quote = w ^ (ones * '"');
  std::uint64_t is_quote = (x_quote - ones) & ~x_quote;
  std::uint64_t x_bs = w ^ (ones * '\\');
  std::uint64_t is_bs = (x_bs - ones) & ~x_bs;
  return ((below_space | is_quote | is_bs | w) & highs) == 0;
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* data = s.data();
  const size_t n = s.size();
  size_t run = 0;  // start of the pending unescaped run
  size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, data + i, 8);
      if (plain_word(w)) {
        i += 8;
        continue;
      }
    }
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (!kEscape.needs[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      size_t len = utf8_sequence_length(std::string_view(data + i, n - i));
      if (len > 0) {
        i += len;
        continue;
      }
      out.append(data + run, i - run);
      out.append("\xEF\xBF\xBD");
      i += utf8_invalid_subpart_length(std::string_view(data + i, n - i));
      run = i;
      continue;
    }
    out.append(data + run, i - run);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default: {
        static const char hex[] = "0123456789abcdef";
        char buf[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.append(buf, 6);
      }
    }
    ++i;
    run = i;
  }
  out.append(data + run, n - run);
  out.push_back('"');
}

void append_json_uint(std::string& out, std::uint64_t value) {
  char buf[24];
  auto result = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, result.ptr);
}

}  // namespace quendaro
