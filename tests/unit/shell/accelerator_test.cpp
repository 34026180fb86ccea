#include "shell/accelerator.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quendaro {
namespace {

constexpr unsigned S = kModShift, C = kModControl, A = kModAlt, W = kModSuper;

struct Valid {
  std::string text;
  unsigned modifiers;
  uint32_t keysym;
};

TEST(AcceleratorTest, AcceptsModifierTableKeyCodesAndCharacters) {
  const Valid cases[] = {
      {"CommandOrControl+Shift+V", C | S, 'v'},
      {"Control+Shift+KeyV", C | S, 'v'},  // what the settings view records
      {"commandorcontrol + shift + v", C | S, 'v'},
      {"  Ctrl+ Alt +Delete ", C | A, 0xffff},
      {"CmdOrCtrl+,", C, ','},
      {"CmdOrCtrl+Q", C, 'q'},
      {"CommandOrCtrl+Digit1", C, '1'},
      {"CMDORCONTROL+1", C, '1'},
      {"Option+Cmd+Space", A | W, ' '},
      {"Command+Super+keyz", W, 'z'},
      {"Super+Control+Alt+Shift+F5", W | C | A | S, 0xffc2},
      {"Ctrl+Ctrl+A", C, 'a'},
      {"Alt+Backquote", A, '`'},
      {"Alt+`", A, '`'},
      {"Alt+\\", A, '\\'},
      {"Alt+BracketLeft", A, '['},
      {"Shift+Numpad7", S, 0xffb7},
      {"Ctrl+ArrowUp", C, 0xff52},
      {"Ctrl+PageDown", C, 0xff56},
      {"Ctrl+Escape", C, 0xff1b},
      {"Ctrl\t+\u00a0V", C, 'v'},  // Unicode white space is trimmed too
      {"\u3000ctrl+v\u2029", C, 'v'},
      {"F5", 0, 0xffc2},  // a key alone
      {"F24", 0, 0xffbe + 23},
      {"v", 0, 'v'},
  };
  for (const auto& c : cases) {
    auto acc = parse_accelerator(c.text);
    ASSERT_TRUE(acc.has_value()) << c.text;
    EXPECT_EQ(acc->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(acc->keysym, c.keysym) << c.text;
  }
}

TEST(AcceleratorTest, RejectsInvalidTexts) {
  const std::string cases[] = {
      "",
      "Ctrl+Shift",  // no key
      "Shift",       // a modifier alone is no key
      "Ctrl++V",     // empty piece
      "Ctrl+",       // empty last piece
      "+V",          // empty first piece
      "Ctrl+ +V",    // a piece of white space only
      "Ctrl+\u2003+V",
      "Ctrl+\xff",   // ill-formed UTF-8
      "V+Ctrl",      // piece after the key
      "Ctrl+V+B",    // two keys
      "Ctrl+Hyper",  // unknown key
      "Ctrl+KeyVV",  // unknown key
      "Ctrl+F0",     // unknown key
      "Ctrl+F25",    // unknown key
      "Ctrl+F05",
      "Ctrl+!",       // shifted character
      "Ctrl+\u00e9",  // non-ASCII character
      " V",           // a key alone is not trimmed
      "V ",
      "Ctrl+Shift+ShiftLeft",  // modifier keys are not keys
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_accelerator(c).has_value()) << '"' << c << '"';
}

}  // namespace
}  // namespace quendaro
