/*
 * Checks the capability that decides which operations a page may call. pages_capability supplies
 * the default grant, and Capability::build assembles a grant from window label patterns and named
 * permissions. check admits an operation only when three things hold: the window label matches,
 * the operation is granted, and the page is local. Operations are "area:command" strings, and a
 * refusal carries text that names the operation.
 */
#include <gtest/gtest.h>

#include "manifest/app_context.hpp"
#include "shell/capability.hpp"

namespace quendaro {
namespace {

TEST(Capability, PagesGrantExactlyTheDefaultSetsPlusCloseAndDragging) {
  Capability cap = pages_capability();
  EXPECT_EQ(cap.granted().size(), 94u);
  std::map<std::string, int> per_area;
  // Groups each granted operation by the text before its first colon, so "window:close" counts
  // toward "window"; the nine counts add up to the 94 checked above.
  for (const auto& op : cap.granted()) per_area[op.substr(0, op.find(':'))]++;
  EXPECT_EQ(per_area, (std::map<std::string, int>{{"app", 8},
                                                  {"event", 4},
                                                  {"image", 5},
                                                  {"menu", 22},
                                                  {"path", 8},
                                                  {"resources", 1},
                                                  {"tray", 12},
                                                  {"webview", 4},
                                                  {"window", 30}}));
}

TEST(Capability, CheckAdmitsOnlyGrantedOperationsOfListedWindowsOnLocalPages) {
  Capability cap = pages_capability();
  struct Case {
    const char* window;
    const char* op;
    bool local;
    bool admitted;
  } cases[] = {
      {"main", "window:close", true, true},
      {"settings", "window:start_dragging", true, true},
      {"main", "window:internal_toggle_maximize", true, true},
      {"main", "event:listen", true, true},
      {"settings", "app:version", true, true},
      {"main", "window:hide", true, false},
      {"main", "window:show", true, false},
      {"main", "window:set_content_protected", true, false},
      {"main", "updater:check", true, false},
      {"main", "made:up", true, false},
      {"other", "app:version", true, false},
      {"main", "app:version", false, false},
  };
  // Each row changes one of the three inputs. A granted operation on a listed window from a local
  // page passes. An ungranted or unknown operation, the window "other", or a non-local page is
  // refused.
  for (const auto& c : cases) {
    auto s = cap.check(c.window, c.op, c.local);
    EXPECT_EQ(static_cast<bool>(s), c.admitted) << c.window << " " << c.op << " local=" << c.local;
    if (!s) {
      // A refusal must contain the operation followed by " not allowed", so the refused call can
      // be reported by name.
      EXPECT_NE(s.error().find(std::string(c.op) + " not allowed"), std::string::npos) << s.error();
    }
  }
}

TEST(Capability, PermissionsByNameDeniesAndUnknownNames) {
  // The deny entry outweighs the default set: event:emit is missing from the grant while the other
  // event operations remain, and allow-hide adds window:hide.
  auto cap = Capability::build("t", {"w-*"}, {"core:event:default", "core:window:allow-hide", "core:event:deny-emit"});
  ASSERT_TRUE(cap);
  EXPECT_EQ(cap->granted(), (std::set<std::string>{"event:emit_to", "event:listen", "event:unlisten", "window:hide"}));
  EXPECT_TRUE(cap->check("w-1", "window:hide", true));
  // The pattern "w-*" matches "w-1" but not "x-1", so the same granted operation is refused on a
  // window outside the pattern.
  EXPECT_FALSE(cap->check("x-1", "window:hide", true));
  // An unknown permission name fails the whole build, with an error naming it, instead of being
  // skipped.
  auto bad = Capability::build("t", {"main"}, {"core:window:allow-fly"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unknown permission: core:window:allow-fly");
}

TEST(Capability, LabelPatterns) {
  EXPECT_TRUE(label_matches("main", "main"));
  EXPECT_FALSE(label_matches("main", "main2"));
  EXPECT_TRUE(label_matches("*", "anything"));
  // A "*" matches any run of characters, here "ting" between "set" and "s", but the pattern must
  // cover the whole label, which is why "main" does not match "main2".
  EXPECT_TRUE(label_matches("set*s", "settings"));
  EXPECT_FALSE(label_matches("set*x", "settings"));
}

}  // namespace
}  // namespace quendaro
