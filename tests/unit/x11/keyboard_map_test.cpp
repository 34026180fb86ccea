#include <gtest/gtest.h>

#include "x11/keys.hpp"

namespace quendaro {
namespace {

// Keycodes 10..13, four columns each.
KeyboardMap sample_map() {
  KeyboardMap map;
  map.min_keycode = 10;
  map.keysyms_per_keycode = 4;
  map.keysyms = {
      0x61,   0x41, 0,      0,       // 10: a A
      0xffe1, 0,    0x76,   0,       // 11: Shift_L, v only in the second group
      0x76,   0x56, 0,      0,       // 12: v V
      0x76,   0x56, 0xffe3, 0xffe3,  // 13: v V Control_L Control_L
  };
  return map;
}

TEST(KeyboardMap, KeycodesPreferTheFirstGroup) {
  const KeyboardMap map = sample_map();
  struct Case {
    std::uint32_t keysym;
    std::vector<std::uint8_t> codes;
  } cases[] = {
      {0x61, {10}},      // column 0
      {0x41, {10}},      // column 1 (shifted)
      {0x76, {12, 13}},  // not 11, which has v only in the second group
      {0xffe3, {13}},    // only in the second group: any column will do
      {0x1234567, {}},   // on no key
  };
  for (const auto& c : cases) {
    EXPECT_EQ(map.keycodes_for(c.keysym), c.codes) << std::hex << c.keysym;
  }
}

TEST(KeyboardMap, LooksOutsideTheMapAsNoSymbol) {
  const KeyboardMap map = sample_map();
  EXPECT_EQ(map.keysym_at(9, 0), 0u);   // below min_keycode
  EXPECT_EQ(map.keysym_at(14, 0), 0u);  // past the last keycode
  EXPECT_EQ(map.keysym_at(12, 4), 0u);  // past the last column
  EXPECT_EQ(map.keysym_at(12, 1), 0x56u);
  EXPECT_TRUE(KeyboardMap{}.keycodes_for(0x61).empty());
}

}  // namespace
}  // namespace quendaro
