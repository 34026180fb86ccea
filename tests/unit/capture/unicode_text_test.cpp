#include "capture/unicode_text.hpp"

#include <gtest/gtest.h>

namespace quendaro {
namespace {

TEST(TrimUnicodeWhiteSpace, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  for (const Case& c : {
           Case{"", ""}, Case{" \t\n\v\f\r", ""}, Case{"\u00A0\u2003x y\u3000\u0085", "x y"},
           Case{"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not White_Space
           Case{"x\xE2\x80", "x\xE2\x80"},          // a malformed tail is kept
           Case{"\xA0x", "\xA0x"},                  // a stray continuation byte is not NBSP
       })
    EXPECT_EQ(trim_unicode_white_space(c.in), c.out) << c.in;
}

TEST(Latin1ToUtf8, MapsEveryByteToItsCodePoint) {
  EXPECT_EQ(latin1_to_utf8("caf\xE9"), "caf\u00E9");
  EXPECT_EQ(latin1_to_utf8("\x80\xFF"), "\u0080\u00FF");
  EXPECT_EQ(latin1_to_utf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(NextScalar, RejectsOverlongAndSurrogates) {
  for (const std::string bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"}) {
    std::size_t pos = 0;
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
