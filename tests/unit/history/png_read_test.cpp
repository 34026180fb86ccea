// PNG decoding keeps the file's samples: every form of one picture decodes
// to the same pixels and hash, whatever its depth, palette or gamma chunks.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstring>

#include "history/image.hpp"
#include "history/png_read.hpp"
#include "support/png_forms.hpp"

namespace quendaro {
namespace {

std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(DecodePng, EveryFormGivesTheFileSamples) {
  const auto forms = testing::png_forms();
  const auto reference = decode_png(as_bytes(forms.front().bytes));
  ASSERT_TRUE(reference) << reference.error();
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    // Both ways in: the capture path and the any-format decoder.
    for (const auto& decoded : {decode_png(as_bytes(form.bytes)), decode_image(as_bytes(form.bytes))}) {
      ASSERT_TRUE(decoded) << decoded.error();
      EXPECT_EQ(decoded->width, form.width);
      EXPECT_EQ(decoded->height, form.height);
      EXPECT_EQ(decoded->pixels, form.rgba);
    }
  }
  // The colour forms of the picture hash like its plain 8-bit RGBA file.
  for (const auto& form : forms) {
    if (form.rgba != forms.front().rgba) continue;
    SCOPED_TRACE(form.name);
    EXPECT_EQ(pixel_hash(*decode_png(as_bytes(form.bytes))), pixel_hash(*reference));
  }
}

// libpng's convenience reader converts gamma-tagged and 16-bit files: the
// fixture really carries what would change colour.
TEST(DecodePng, FixtureIsOneThatAColourConvertingReaderChanges) {
  const auto forms = testing::png_forms();
  const auto& tagged = *std::find_if(forms.begin(), forms.end(),
                                     [](const auto& f) { return f.name == "8-bit RGBA with linear gAMA and cHRM"; });
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, tagged.bytes.data(), tagged.bytes.size()));
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> converted(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, converted.data(), 0, nullptr));
  EXPECT_NE(converted, tagged.rgba);
}

TEST(DecodePng, RefusesDamagedOrOversizedFiles) {
  const std::string good = testing::png_forms().front().bytes;
  std::string bad_crc = good;
  bad_crc[29] ^= 0x01;  // the IHDR checksum
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t limit;
  };
  for (const Case& c : std::vector<Case>{
           {"empty", "", kMaxDecodedImageBytes},
           {"not a PNG", "GIF89a not a png at all", kMaxDecodedImageBytes},
           {"signature only", good.substr(0, 8), kMaxDecodedImageBytes},
           {"cut in the data", good.substr(0, good.size() - 20), kMaxDecodedImageBytes},
           {"header checksum", bad_crc, kMaxDecodedImageBytes},
           {"over the limit", good, 15},  // 2x2x4 = 16 bytes
       }) {
    const auto decoded = decode_png(as_bytes(c.bytes), c.limit);
    EXPECT_FALSE(decoded) << c.name;
    if (!decoded) {
      EXPECT_FALSE(decoded.error().empty()) << c.name;
    }
  }
  EXPECT_TRUE(decode_png(as_bytes(good), 16));
}

}  // namespace
}  // namespace quendaro
