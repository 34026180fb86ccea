#include "app/command_args.hpp"
#include "app/shortcut_apply.hpp"

#include <gtest/gtest.h>

namespace quendaro {
namespace {

using nlohmann::json;

TEST(CommandArgs, IdAcceptsOnlyWholeNumbersInU64Range) {
  EXPECT_EQ(*read_u64_arg(json::parse(R"({"id":0})"), "id", "delete_clip").value, 0u);
  EXPECT_EQ(*read_u64_arg(json::parse(R"({"id":18446744073709551615})"), "id", "delete_clip").value,
            18446744073709551615ull);
  struct Case {
    const char* args;
    const char* reason;
  };
  const Case cases[] = {
      {R"({})", "command delete_clip missing required key id"},
      {R"({"ID":1})", "command delete_clip missing required key id"},
      {R"({"id":"1"})", "invalid type: string \"1\", expected u64"},
      {R"({"id":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"id":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"id":18446744073709551616})", "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"({"id":null})", "invalid type: null, expected u64"},
      {R"({"id":true})", "invalid type: boolean `true`, expected u64"},
      {R"([1])", "command delete_clip missing required key id"},
  };
  for (const Case& c : cases) {
    auto r = read_u64_arg(json::parse(c.args), "id", "delete_clip");
    EXPECT_FALSE(r) << c.args;
    EXPECT_EQ(r.reason, c.reason) << c.args;
  }
}

TEST(CommandArgs, BoolsAndOptionalTab) {
  EXPECT_TRUE(*read_bool_arg(json::parse(R"({"pinned":true})"), "pinned", "set_pinned").value);
  EXPECT_FALSE(read_bool_arg(json::parse(R"({"pinned":"true"})"), "pinned", "set_pinned"));
  EXPECT_FALSE(read_bool_arg(json::parse(R"({"pinned":1})"), "pinned", "set_pinned"));
  EXPECT_FALSE(read_bool_arg(json::parse(R"({})"), "prompt", "accessibility_status"));

  EXPECT_EQ(*read_optional_string_arg(json::parse(R"({})"), "tab", "open_settings").value, std::nullopt);
  EXPECT_EQ(*read_optional_string_arg(json::parse(R"({"tab":null})"), "tab", "open_settings").value, std::nullopt);
  EXPECT_EQ(**read_optional_string_arg(json::parse(R"({"tab":"abc"})"), "tab", "open_settings").value, "abc");
  EXPECT_FALSE(read_optional_string_arg(json::parse(R"({"tab":3})"), "tab", "open_settings"));
}

TEST(ShortcutTexts, CurlyQuotesAndFallbackLine) {
  EXPECT_EQ(invalid_shortcut_text("Ctrl++V"), "\xE2\x80\x9C" "Ctrl++V" "\xE2\x80\x9D isn't a valid shortcut.");
  EXPECT_EQ(shortcut_fallback_line("That shortcut is already used by another app."),
            "quendaro: That shortcut is already used by another app. Falling back to the default shortcut.\n");
}

TEST(ApplyShortcut, InvalidThenUnregisterErrorThenRefusal) {
  std::vector<std::string> calls;
  bool refuse = false;
  ShortcutRegistrar f{
      [&](std::string_view s) { return s != "bad"; },
      [&]() -> std::optional<std::string> {
        calls.push_back("unregister");
        return std::nullopt;
      },
      [&](std::string_view s) {
        calls.push_back("register " + std::string(s));
        return !refuse;
      }};
  EXPECT_EQ(apply_shortcut(f, "bad"), invalid_shortcut_text("bad"));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(apply_shortcut(f, "Ctrl+K"), std::nullopt);
  refuse = true;
  EXPECT_EQ(apply_shortcut(f, "Ctrl+J"), std::string(kShortcutTaken));
  EXPECT_EQ(calls, (std::vector<std::string>{"unregister", "register Ctrl+K", "unregister", "register Ctrl+J"}));
}

}  // namespace
}  // namespace quendaro
