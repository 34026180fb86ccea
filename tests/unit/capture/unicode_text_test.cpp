/*
 * Checks that latin1_to_utf8 maps each byte to the code point of equal value, an embedded zero
 * byte included.
 */
#include "capture/unicode_text.hpp"

#include <gtest/gtest.h>

namespace quendaro {
namespace {

TEST(Latin1ToUtf8, MapsEveryByteToItsCodePoint) {
  EXPECT_EQ(latin1_to_utf8("caf\xE9"), "caf\u00E9");
  EXPECT_EQ(latin1_to_utf8("\x80\xFF"), "\u0080\u00FF");
  EXPECT_EQ(latin1_to_utf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

}  // namespace
}  // namespace quendaro
