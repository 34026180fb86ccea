#include "capture/paste_keys.hpp"

#include <gtest/gtest.h>

namespace quendaro {
namespace {

TEST(PasteAction, OnlyExactPlainAndCopyAreSpecial) {
  EXPECT_EQ(parse_paste_action(std::nullopt), PasteAction::Default);
  EXPECT_EQ(parse_paste_action("plain"), PasteAction::Plain);
  EXPECT_EQ(parse_paste_action("copy"), PasteAction::Copy);
  for (const char* other : {"Copy", "PLAIN", "copy ", "", "default", "paste"})
    EXPECT_EQ(parse_paste_action(std::string(other)), PasteAction::Default) << other;
}

TEST(TerminalClass, ListIgnoresAsciiCaseOnly) {
  for (const char* yes : {"XTerm", "Gnome-terminal", "kitty", "Alacritty", "FOOT", "xfce4-terminal", "kgx"})
    EXPECT_TRUE(is_terminal_class(yes)) << yes;
  for (const char* no : {"org.wezfurlong.wezterm", "xterm ", "", "Firefox", "gnome-terminal-server", "term"})
    EXPECT_FALSE(is_terminal_class(no)) << no;
}

TEST(PasteSequence, ShiftReleasedBeforeCtrlVUnlessTerminal) {
  const PasteKeycodes codes{55, 37, 50, 62};
  KeyBitmap none{};
  KeyBitmap shifts{};
  shifts[50 / 8] |= 1 << (50 % 8);
  shifts[62 / 8] |= 1 << (62 % 8);
  using E = KeyEvent;
  EXPECT_EQ(paste_key_sequence(codes, none, false), (std::vector<E>{{true, 37}, {true, 55}, {false, 55}, {false, 37}}));
  EXPECT_EQ(paste_key_sequence(codes, shifts, false),
            (std::vector<E>{{false, 50}, {false, 62}, {true, 37}, {true, 55}, {false, 55}, {false, 37}}));
  EXPECT_EQ(paste_key_sequence(codes, shifts, true),
            (std::vector<E>{{true, 37}, {true, 50}, {true, 55}, {false, 55}, {false, 50}, {false, 37}}));
  PasteKeycodes no_right = codes;
  no_right.shift_r.reset();
  EXPECT_EQ(paste_key_sequence(no_right, shifts, false).front(), (E{false, 50}));
  EXPECT_EQ(paste_key_sequence(no_right, shifts, false).size(), 5u);
}

TEST(PasteLogLine, ShapeOfSuccessAndFailure) {
  EXPECT_EQ(paste_log_line(Focus{4194305u}, Focus{4194305u}, 61, {}),
            "paste target=Some(Focus(4194305)) frontmost=Some(Focus(4194305)) after=61ms trusted=true "
            "post_events=true posted=Ok(())");
  EXPECT_EQ(paste_log_line(std::nullopt, std::nullopt, 0, Unexpected{std::string(kPasteSendFailed)}),
            "paste target=None frontmost=None after=0ms trusted=true post_events=true "
            "posted=Err(\"failed to send Ctrl+V\")");
}

}  // namespace
}  // namespace quendaro
