#include "capture/clipboard_contents.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/png_forms.hpp"

namespace quendaro {
namespace {

TEST(DecodeClipboardText, Table) {
  struct Case {
    std::string target;
    std::string bytes;
    std::optional<std::string> text;
  };
  for (const Case& c : {
           Case{"STRING", "caf\xE9", "caf\u00E9"},
           Case{"STRING", "\xFF\x80", "\u00FF\u0080"},
           Case{"UTF8_STRING", "caf\xC3\xA9", "caf\u00E9"},
           Case{"UTF8_STRING", "caf\xE9", std::nullopt},
           Case{"TEXT", "\xC0\xAF", std::nullopt},
           Case{"text/plain", "", ""},
       })
    EXPECT_EQ(decode_clipboard_text(c.target, c.bytes), c.text) << c.target << " " << c.bytes;
}

TEST(FileListText, LastComponents) {
  struct Case {
    std::vector<std::string> paths;
    std::string text;
  };
  for (const Case& c : {
           Case{{"/home/u/My File.txt"}, "My File.txt"},
           Case{{"/home/u/docs/", "/tmp/a.png"}, "docs\na.png"},
           Case{{"/"}, "/"},
           Case{{"/home/u/.."}, "/home/u/.."},
           Case{{"/home/u/."}, "u"},
           Case{{"localhost/etc/hosts"}, "hosts"},
           Case{{"a//b//"}, "b"},
       })
    EXPECT_EQ(file_list_text(c.paths), c.text);
}

// Rewrites the header's size and its checksum, as a hostile owner would.
std::string with_claimed_size(std::string png, std::uint32_t width, std::uint32_t height) {
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put(16, width);
  put(20, height);
  const auto* chunk = reinterpret_cast<const Bytef*>(png.data() + 12);
  put(29, static_cast<std::uint32_t>(crc32(0, chunk, 17)));
  return png;
}

TEST(DecodePngRgba, DecodesWithinTheLimitOnly) {
  const std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 128};
  const std::string png = testing::rgba8_png(2, 1, rgba);
  const auto decoded = decode_png_rgba(png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 2u);
  EXPECT_EQ(decoded->height, 1u);
  EXPECT_EQ(decoded->pixels, rgba);

  EXPECT_FALSE(decode_png_rgba(png, 7));  // 8 bytes needed
  EXPECT_TRUE(decode_png_rgba(png, 8));
  // A header claiming 100000x100000 pixels is refused before any pixel memory.
  EXPECT_FALSE(decode_png_rgba(with_claimed_size(png, 100000, 100000)));
  // Within the limit, but the data does not hold that many rows.
  EXPECT_FALSE(decode_png_rgba(with_claimed_size(png, 2, 1000)));
  EXPECT_FALSE(decode_png_rgba(png.substr(0, png.size() / 2)));
  EXPECT_FALSE(decode_png_rgba("not a png at all"));
  EXPECT_FALSE(decode_png_rgba(""));
}

}  // namespace
}  // namespace quendaro
