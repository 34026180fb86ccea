#include "app/shortcut_apply.hpp"

#include <gtest/gtest.h>

namespace quendaro {
namespace {

TEST(ShortcutTexts, CurlyQuotesAndFallbackLine) {
  EXPECT_EQ(invalid_shortcut_text("Ctrl++V"),
            "\xE2\x80\x9C"
            "Ctrl++V"
            "\xE2\x80\x9D isn't a valid shortcut.");
  EXPECT_EQ(shortcut_fallback_line("That shortcut is already used by another app."),
            "quendaro: That shortcut is already used by another app. Falling back to the default shortcut.\n");
  EXPECT_EQ(shortcut_fallback_line(invalid_shortcut_text("Ctrl+\nquendaro: forged")),
            "quendaro: \xE2\x80\x9C"
            "Ctrl+\\nquendaro: forged\xE2\x80\x9D isn't a valid shortcut. Falling back to the default shortcut.\n");
}

TEST(ApplyShortcut, InvalidThenUnregisterErrorThenRefusal) {
  std::vector<std::string> calls;
  bool refuse = false;
  ShortcutRegistrar f{[&](std::string_view s) { return s != "bad"; },
                      [&]() -> Expected<void> {
                        calls.push_back("unregister");
                        return {};
                      },
                      [&](std::string_view s) {
                        calls.push_back("register " + std::string(s));
                        return !refuse;
                      }};
  EXPECT_EQ(apply_shortcut(f, "bad").error(), invalid_shortcut_text("bad"));
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(apply_shortcut(f, "Ctrl+K"));
  refuse = true;
  EXPECT_EQ(apply_shortcut(f, "Ctrl+J").error(), std::string(kShortcutTaken));
  EXPECT_EQ(calls, (std::vector<std::string>{"unregister", "register Ctrl+K", "unregister", "register Ctrl+J"}));
}

}  // namespace
}  // namespace quendaro
