/*
 * Tests Args, which reads typed values from a command's JSON arguments. Each getter either returns
 * the value or throws an ArgError whose message names the key and the command, followed by a type
 * or value description. error_of turns a throw into its message so that cases can be listed in a
 * table.
 */
#include <gtest/gtest.h>

#include "shell/invoke.hpp"

namespace quendaro {
namespace {

// Returns the ArgError message, or "no error" when fn returns normally; any other exception passes
// through.
std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const ArgError& e) {
    return e.what();
  }
  return "no error";
}

TEST(Args, U64AcceptsWholeNumbersInRangeOnly) {
  auto args = [](const char* json) { return Args("delete_clip", nlohmann::json::parse(json)); };
  EXPECT_EQ(args(R"({"id":0})").u64("id"), 0u);
  // 2^64 − 1, the largest u64, is still accepted.
  EXPECT_EQ(args(R"({"id":18446744073709551615})").u64("id"), 18446744073709551615ull);
  // Every u64 error message begins with this prefix.
  const std::string p = "invalid args `id` for command `delete_clip`: ";
  struct Case {
    const char* json;
    std::string error;
  } cases[] = {
      {R"({"id":"7"})", p + "invalid type: string \"7\", expected u64"},
      {R"({"id":-1})", p + "invalid value: integer `-1`, expected u64"},
      {R"({"id":1.5})", p + "invalid type: floating point `1.5`, expected u64"},
      {R"({"id":18446744073709551616})", p + "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"({"id":null})", p + "invalid type: null, expected u64"},
      {R"({"id":true})", p + "invalid type: boolean `true`, expected u64"},
      {R"({})", p + "command delete_clip missing required key id"},
      {R"([])", p + "command delete_clip missing required key id"},
  };
  // One past the u64 maximum is parsed as a floating point number and rejected as that type; a
  // JSON array has no keys, so it reports the key as missing.
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { (void)args(c.json).u64("id"); }), c.error) << c.json;
}

TEST(Args, BooleansStringsAndObjects) {
  // "bad" holds the string "true", to check that boolean does not convert strings.
  Args a("set_pinned", nlohmann::json::parse(R"({"pinned":true,"s":"x","n":null,"o":{"k":1},"bad":"true"})"));
  EXPECT_TRUE(a.boolean("pinned"));
  EXPECT_EQ(a.string("s"), "x");
  EXPECT_EQ(a.optional_string("s"), "x");
  EXPECT_EQ(a.optional_string("n"), std::nullopt);
  EXPECT_EQ(a.optional_string("absent"), std::nullopt);
  EXPECT_EQ(a.object("o")["k"], 1);
  // A key present with null gives a JSON null, while optional_string gives nullopt for both null
  // and absent keys.
  EXPECT_EQ(a.value("n"), nullptr);
  EXPECT_EQ(error_of([&] { (void)a.boolean("bad"); }),
            "invalid args `bad` for command `set_pinned`: invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(error_of([&] { (void)a.optional_string("pinned"); }),
            "invalid args `pinned` for command `set_pinned`: invalid type: boolean `true`, expected a string");
  EXPECT_EQ(error_of([&] { (void)a.object("s"); }),
            "invalid args `s` for command `set_pinned`: invalid type: string \"x\", expected a map");
  EXPECT_EQ(unknown_command_error("frobnicate"), "command frobnicate not found");
}

}  // namespace
}  // namespace quendaro
