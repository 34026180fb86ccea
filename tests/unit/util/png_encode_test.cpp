#include <gtest/gtest.h>
#include <png.h>

#include "util/png_encode.hpp"

namespace quendaro {
namespace {

TEST(EncodePng, RoundTripsRgbaPixels) {
  const std::uint32_t width = 5, height = 3;
  std::vector<std::uint8_t> rgba(width * height * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 37);
  auto png = encode_png_rgba(width, height, rgba);
  ASSERT_TRUE(png);
  ASSERT_GT(png->size(), 33u);
  EXPECT_EQ(png->substr(12, 4), "IHDR");
  EXPECT_EQ((*png)[24], 8);  // bit depth
  EXPECT_EQ((*png)[25], 6);  // RGBA
  EXPECT_EQ((*png)[28], 0);  // not interlaced

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png->data(), png->size()));
  EXPECT_EQ(image.width, width);
  EXPECT_EQ(image.height, height);
  EXPECT_EQ(image.format & PNG_FORMAT_FLAG_ALPHA, PNG_FORMAT_FLAG_ALPHA);
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> decoded(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr));
  EXPECT_EQ(decoded, rgba);
}

TEST(EncodePng, RefusesEmptyOrMismatchedImages) {
  std::vector<std::uint8_t> four(4);
  EXPECT_FALSE(encode_png_rgba(0, 1, four));
  EXPECT_FALSE(encode_png_rgba(1, 0, four));
  EXPECT_FALSE(encode_png_rgba(2, 1, four));
  EXPECT_FALSE(encode_png_rgba(1, 1, {}));
  EXPECT_TRUE(encode_png_rgba(1, 1, four));
}

}  // namespace
}  // namespace quendaro
