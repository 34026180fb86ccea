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

// libpng refuses a row wider than its user limit from inside the encoder (a
// long jump); its message comes back as the error and the next image encodes.
TEST(EncodePng, LibpngRefusalComesBackAsItsMessage) {
  const std::uint32_t too_wide = PNG_USER_WIDTH_MAX + 1;
  std::vector<std::uint8_t> row(std::size_t{too_wide} * 4);
  auto refused = encode_png_rgba(too_wide, 1, row);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid IHDR data");
  EXPECT_TRUE(encode_png_rgba(1, 1, std::vector<std::uint8_t>(4)));
}

}  // namespace
}  // namespace quendaro
