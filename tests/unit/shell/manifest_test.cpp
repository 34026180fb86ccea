/*
 * Checks the application context built into the program: identity, the one main window's settings,
 * the update feed, the capability list and the default window icon. An updater is made from the
 * context's update settings and version. When the packager's host ends in .invalid, a check must
 * fail without leaving the machine. The icon test compares the embedded pixels with the PNG the
 * build produced, decoded through libpng.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <vector>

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
  // QUENDARO_UPDATE_HOST is a build-time macro spliced into the string literal, so the endpoint
  // follows whichever host the build was configured with.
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

// The icon the build rendered from the mark, read with libpng rather than the
// program's own decoder.
std::vector<std::uint8_t> rendered_window_icon() {
  // The simplified libpng interface needs a zeroed image with its version set before reading.
  // Asking for RGBA makes the buffer match the icon's byte layout. Any failure returns an empty
  // vector, which then fails the comparison.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, QUENDARO_WINDOW_ICON_PNG)) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return {};
  return rgba;
}

TEST(Manifest, DefaultIconIsTheMarkRenderedAtBuildTime) {
  WindowIcon icon = default_window_icon();
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  // 32 by 32 pixels at four bytes each gives 4096 bytes.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_TRUE(icon.rgba == rendered_window_icon()) << "not " QUENDARO_WINDOW_ICON_PNG;
  auto pixel = [&](int x, int y) {
    // Pixels are stored row by row, so the byte offset is (y * 32 + x) * 4; pixel (2, 16) starts
    // at byte 2056.
    const auto* p = &icon.rgba[std::size_t(y * 32 + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(0, 0)[3], 0);  // the transparent margin
  EXPECT_EQ(pixel(0, 16)[3], 0);
  EXPECT_EQ(pixel(2, 16), (std::array<int, 4>{0xF4, 0xF1, 0xEC, 255}));  // the light tile
}

}  // namespace
}  // namespace quendaro
