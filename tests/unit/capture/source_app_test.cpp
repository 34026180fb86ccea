/*
 * Table tests cover how a window's class becomes a source app's name and key, how window ids
 * parse, which _NET_WM_ICON entry is picked, and how ARGB pixels become RGBA bytes. Each failing
 * check names its case.
 */
#include "capture/source_app.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quendaro {
namespace {

TEST(SourceAppForWindow, NameKeyAndWindow) {
  struct Case {
    std::string cls;
    std::string name;
    std::string key;
  };
  // The name capitalises only an ASCII lowercase first letter. The key lowercases the whole class,
  // non-ASCII letters included, so a closing capital sigma becomes the final small sigma.
  for (const Case& c : {
           Case{"firefox", "Firefox", "firefox"}, Case{"XTerm", "XTerm", "xterm"},
           Case{"org.gnome.Nautilus", "Org.gnome.Nautilus", "org.gnome.nautilus"},
           Case{"\u00E9diteur", "\u00E9diteur", "\u00E9diteur"},  // non-ASCII first letter unchanged
           Case{"7zip", "7zip", "7zip"}, Case{"My App", "My App", "my app"},
           Case{"\u039F\u0394\u039F\u03A3", "\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // final sigma
       }) {
    // The window id goes in as a number and comes back as decimal text.
    const SourceApp source = source_app_for_window(c.cls, 4194311);
    EXPECT_EQ(source.name, c.name) << c.cls;
    EXPECT_EQ(source.bundle, c.key) << c.cls;
    EXPECT_EQ(source.window_id, "4194311");
  }
}

TEST(ParseWindowId, Table) {
  EXPECT_EQ(parse_window_id("123"), 123u);
  EXPECT_EQ(parse_window_id("+42"), 42u);
  // The largest 32-bit value parses, but one more, 4294967296, is refused. A minus sign, a doubled
  // plus, a space and trailing letters are refused too.
  EXPECT_EQ(parse_window_id("4294967295"), 4294967295u);
  for (const char* bad : {"", "+", "4294967296", "-1", "12a", " 1", "++1"})
    EXPECT_EQ(parse_window_id(bad), std::nullopt) << bad;
}

// Builds a _NET_WM_ICON value from entries of the given sizes.
std::vector<std::uint32_t> icon_value(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> sizes) {
  std::vector<std::uint32_t> v;
  for (const auto& [w, h] : sizes) {
    v.push_back(w);
    v.push_back(h);
    // Each pixel's low bits carry the entry's width. The size_t product keeps w*h from wrapping in
    // 32 bits.
    v.insert(v.end(), std::size_t{w} * h, 0xFF000000u | w);
  }
  return v;
}

TEST(ChooseIconEntry, Table) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> value;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> chosen;
  };
  // Dropping the last pixel makes the 32x32 entry claim one more pixel than remains. The table
  // expects no choice at all, not the valid 16x16 entry.
  auto truncated = icon_value({{16, 16}, {32, 32}});
  truncated.pop_back();
  // One extra value cannot hold both a width and a height, and the table expects it to be ignored.
  auto trailing = icon_value({{16, 16}});
  trailing.push_back(7);
  for (const Case& c : std::vector<Case>{
           {"widest up to 128", icon_value({{16, 16}, {32, 32}, {48, 48}, {256, 256}}), std::pair{48u, 48u}},
           {"width alone decides", icon_value({{64, 64}, {128, 16}}), std::pair{128u, 16u}},
           {"first of equal widths", icon_value({{32, 8}, {32, 32}}), std::pair{32u, 8u}},
           {"last entry claims too much", truncated, std::nullopt},
           {"single trailing value ignored", trailing, std::pair{16u, 16u}},
           {"nothing small enough", icon_value({{129, 16}, {256, 256}}), std::nullopt},
           {"empty entries skipped", icon_value({{0, 0}, {0, 5}, {8, 8}}), std::pair{8u, 8u}},
           {"too short", {5}, std::nullopt},
           {"huge claim", {0xFFFFFFFFu, 0xFFFFFFFFu, 1, 2, 3}, std::nullopt},
       }) {
    const auto entry = choose_icon_entry(c.value);
    ASSERT_EQ(entry.has_value(), c.chosen.has_value()) << c.name;
    if (!entry) continue;
    EXPECT_EQ(entry->width, c.chosen->first) << c.name;
    EXPECT_EQ(entry->height, c.chosen->second) << c.name;
    // first_pixel indexes the entry's first pixel. The width sits two values before it and the
    // height one before it.
    EXPECT_EQ(c.value[entry->first_pixel - 2], entry->width) << c.name;
  }
}

TEST(ArgbToRgba, ReordersChannels) {
  const std::vector<std::uint32_t> pixels = {0x80112233u, 0x00FFFFFFu};
  // 0x80112233 splits into alpha 0x80 and red, green, blue 0x11, 0x22, 0x33, which come out as
  // red, green, blue, alpha.
  EXPECT_EQ(argb_to_rgba(pixels), (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x80, 0xFF, 0xFF, 0xFF, 0x00}));
}

}  // namespace
}  // namespace quendaro
