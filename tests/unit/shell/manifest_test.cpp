#include <gtest/gtest.h>

#include "manifest/app_context.hpp"
#include "shell/updater.hpp"

namespace quendaro {
namespace {

TEST(Manifest, IdentityPanelWindowAndUpdater) {
  AppContext ctx = build_app_context();
  EXPECT_EQ(ctx.identity.product_name, "Quendaro");
  EXPECT_EQ(ctx.identity.version, "1.0.30");
  ASSERT_EQ(ctx.windows.size(), 1u);
  const WindowConfig& w = ctx.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Quendaro");
  EXPECT_EQ(w.width, 440);
  EXPECT_EQ(w.height, 520);
  EXPECT_TRUE(w.center && w.transparent && w.always_on_top && w.visible_on_all_workspaces && w.skip_taskbar);
  EXPECT_FALSE(w.resizable || w.visible || w.decorations || w.content_protected);
  EXPECT_TRUE(w.focus && w.closable && w.minimizable && w.maximizable);
  ASSERT_EQ(ctx.updater.endpoints.size(), 1u);
  EXPECT_TRUE(ctx.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(ctx.updater.endpoints[0].ends_with("/updates/latest.json"));
  EXPECT_EQ(ctx.updater.pubkey.size(), 152u);
  EXPECT_EQ(ctx.updater.endpoints[0], "https://" QUENDARO_UPDATE_HOST "/updates/latest.json");
  auto updater = Updater::make(ctx.updater, ctx.identity.version);
  ASSERT_TRUE(updater) << updater.error();
  // The project runs no feed: without a packager's host, a check never leaves the machine.
  if (std::string_view(QUENDARO_UPDATE_HOST).ends_with(".invalid")) {
    auto check = updater->check();
    ASSERT_FALSE(check);
    EXPECT_NE(check.error().find("never resolves"), std::string::npos) << check.error();
  }
  ASSERT_EQ(ctx.capabilities.size(), 1u);
}

TEST(Manifest, DefaultIconIs32x32RgbaWithTransparentMargin) {
  WindowIcon icon = default_window_icon();
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(icon.rgba[3], 0);                          // top-left corner
  EXPECT_EQ(icon.rgba[(15 * 32 + 15) * 4 + 3], 255);   // centre is opaque
  EXPECT_EQ(icon.rgba[(15 * 32 + 15) * 4 + 0], 0xFF);  // orange detail
}

}  // namespace
}  // namespace quendaro
