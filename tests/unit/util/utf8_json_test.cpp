/*
 * Tests the JSON string and number writers and the UTF-8 helpers. The string writer escapes only
 * quote, backslash and control characters below 0x20, and it replaces ill-formed UTF-8 with
 * U+FFFD. Random texts are checked against a JSON reader and against JsonWriter's valid-UTF-8
 * path, which must give the same bytes. The UTF-8 helpers validate text, repair it, count
 * prefixes, test and trim Unicode White_Space, and decode one scalar at a time.
 */
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "util/json_text.hpp"
#include "util/utf8.hpp"

namespace quendaro {
namespace {

// Returns the full token, surrounding quotes included, as the expected values show.
std::string json_string(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

TEST(JsonString, EscapesExactlyTheListedCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"a\"b\\c\td\x01", R"("a\"b\\c\td\u0001")"},
      {"\b\f\n\r\x0b\x1f\x7f", "\"\\b\\f\\n\\r\\u000b\\u001f\x7f\""},
      {"a/b", R"("a/b")"},
      {"é€😀\u2028", "\"é€😀\u2028\""},
      // Escapes and non-ASCII right after the 8-byte fast path.
      {"12345678\"12345678\\", R"("12345678\"12345678\\")"},
      {"12345678é1234567\n", "\"12345678é1234567\\n\""},
      // Ill-formed UTF-8 becomes U+FFFD, one per maximal invalid subpart.
      {"a\xff"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xF0\x9F\x98", "\"\xEF\xBF\xBD\""},
      {"\xE0\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.in;
}

TEST(JsonString, RandomTextsRoundTripThroughAJsonReader) {
  // The fixed seed makes all 300 rounds the same on every run.
  std::mt19937 rng(7);
  const char32_t alphabet[] = {'a',  'Z',  ' ',  '"',  '\\', '/',    0x01,   0x08,    0x09,  0x0A,
                               0x0C, 0x0D, 0x1F, 0x7F, 0xE9, 0x2028, 0x20AC, 0x1F600, 0xFFFD};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    int n = rng() % 70;
    for (int i = 0; i < n; ++i) {
      char32_t c = alphabet[rng() % std::size(alphabet)];
      // Encodes UTF-8 by hand; for example, 0xE9 gives 0xC3 (0xC0 | 3) then 0xA9 (0x80 | 0x29).
      if (c < 0x80)
        text.push_back(static_cast<char>(c));
      else if (c < 0x800) {
        text.push_back(static_cast<char>(0xC0 | (c >> 6)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      } else if (c < 0x10000) {
        text.push_back(static_cast<char>(0xE0 | (c >> 12)));
        text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      } else {
        text.push_back(static_cast<char>(0xF0 | (c >> 18)));
        text.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    // Parsing the output back to the input shows that every escape decodes to the original
    // character.
    EXPECT_EQ(nlohmann::json::parse(json_string(text)).get<std::string>(), text);
    // The writer for texts known to be valid gives the same bytes.
    std::string trusted;
    {
      // The inner block ends the writer's life before trusted is compared.
      JsonWriter writer(trusted);
      writer.valid_utf8_string(text);
    }
    EXPECT_EQ(trusted, json_string(text));
  }
}

TEST(JsonNumber, UnsignedDecimal) {
  std::string out;
  append_json_uint(out, 0);
  out.push_back(',');
  // 2^64 - 1 prints as all 20 digits, with no sign or exponent.
  append_json_uint(out, 18446744073709551615ull);
  EXPECT_EQ(out, "0,18446744073709551615");
}

TEST(Utf8, LossyAndValidity) {
  EXPECT_TRUE(is_valid_utf8("héllo 😀"));
  // An overlong form and a code point above U+10FFFF are both invalid.
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));
  EXPECT_EQ(utf8_lossy("ok"), "ok");
  EXPECT_EQ(utf8_lossy("a\xF0\x9F\x98"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A lone lead byte with nothing after it becomes one U+FFFD.
  EXPECT_EQ(utf8_lossy("\xC3"), "\xEF\xBF\xBD");
}

TEST(Utf8, PrefixCountsCodePoints) {
  std::string four_byte;
  for (int i = 0; i < 2000; ++i) four_byte += "😀";
  // Counts code points, not bytes: 2000 four-byte emoji span 8000 bytes, and a trailing 'x' beyond
  // the count is excluded.
  EXPECT_EQ(utf8_prefix_bytes(four_byte, 2000), four_byte.size());
  EXPECT_EQ(utf8_prefix_bytes(four_byte + "x", 2000), four_byte.size());
  // The first 4 code points take 1 + 2 + 3 + 4 = 10 bytes.
  EXPECT_EQ(utf8_prefix_bytes("aé€😀b", 4), std::string("aé€😀").size());
  EXPECT_EQ(utf8_prefix_bytes("abc", 0), 0u);
}

TEST(Utf8, UnicodeWhiteSpace) {
  const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                             0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : spaces) EXPECT_TRUE(is_unicode_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
  // Characters that only look blank, such as U+200B, U+180E and U+FEFF, lack the White_Space
  // property.
  const char32_t others[] = {0x08, 0x1C, 0x180E, 0x200B, 0x2060, 0xFEFF, 'a'};
  for (char32_t c : others) EXPECT_FALSE(is_unicode_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
  EXPECT_FALSE(contains_unicode_white_space("https://example.com/é"));
  EXPECT_TRUE(contains_unicode_white_space("https://a\u00A0b"));
  EXPECT_TRUE(contains_unicode_white_space("x\u3000"));
  // U+0085 written as its two UTF-8 bytes is found inside the text.
  EXPECT_TRUE(contains_unicode_white_space("x\xC2\x85"));
  EXPECT_FALSE(contains_unicode_white_space("x\u200B"));
}

TEST(TrimUnicodeWhiteSpace, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Only the ends are trimmed, and a byte that does not decode to a space stops the trim.
  for (const Case& c : {
           Case{"", ""}, Case{" \t\n\v\f\r", ""}, Case{"\u00A0\u2003x y\u3000\u0085", "x y"},
           Case{"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not White_Space
           Case{"x\xE2\x80", "x\xE2\x80"},          // a malformed tail is kept
           Case{"\xA0x", "\xA0x"},                  // a stray continuation byte is not NBSP
       })
    EXPECT_EQ(trim_unicode_white_space(c.in), c.out) << c.in;
}

TEST(NextScalar, RejectsOverlongAndSurrogates) {
  for (const std::string bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"}) {
    std::size_t pos = 0;
    // Each bad input yields U+FFFD and advances exactly one byte, so decoding resumes at the next
    // byte.
    EXPECT_EQ(next_scalar(bad, pos), U'\uFFFD');
    EXPECT_EQ(pos, 1u);
  }
  std::string ok = "\xF0\x9F\x98\x80";
  std::size_t pos = 0;
  EXPECT_EQ(next_scalar(ok, pos), U'\U0001F600');
  EXPECT_EQ(pos, 4u);
}

}  // namespace
}  // namespace quendaro
