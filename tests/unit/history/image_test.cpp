#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <numeric>
#include <thread>

#include "history/image.hpp"
#include "history/image_store.hpp"
#include "history/paths.hpp"
#include "history/siphash.hpp"
#include "history_fixture.hpp"
#include "support/fifo_bound.hpp"

namespace quendaro {
namespace {

using testing::call_freeing_fifo;
using testing::open_or_fail;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

std::uint64_t le64(std::initializer_list<std::uint8_t> bytes) {
  std::uint64_t v = 0;
  int shift = 0;
  for (auto b : bytes) {
    v |= static_cast<std::uint64_t>(b) << shift;
    shift += 8;
  }
  return v;
}

TEST(SipHash, PublishedVectors) {
  const std::uint64_t k0 = 0x0706050403020100ull, k1 = 0x0f0e0d0c0b0a0908ull;
  std::vector<std::uint8_t> message(64);
  std::iota(message.begin(), message.end(), 0);
  struct Case {
    std::size_t length;
    std::uint64_t want;
  } sip13[] = {
      {0, le64({0xdc, 0xc4, 0x0f, 0x05, 0x58, 0x01, 0xac, 0xab})},
      {1, le64({0x93, 0xca, 0x57, 0x7d, 0xf3, 0x9b, 0xf4, 0xc9})},
      {2, le64({0x4d, 0xd4, 0xc7, 0x4d, 0x02, 0x9b, 0xcb, 0x82})},
      {3, le64({0xfb, 0xf7, 0xdd, 0xe7, 0xb8, 0x0a, 0xf8, 0x8b})},
      {7, le64({0x40, 0x11, 0xb1, 0x9b, 0x98, 0x7d, 0x92, 0xd3})},
      {8, le64({0x8e, 0x9a, 0x29, 0x8d, 0x11, 0x95, 0x90, 0x36})},
      {15, le64({0x56, 0x99, 0x51, 0x2a, 0x6d, 0xd8, 0x20, 0xd3})},
      {63, le64({0xa8, 0xb3, 0xbb, 0xb7, 0x62, 0x90, 0x19, 0x9d})},
  };
  for (auto c : sip13) {
    EXPECT_EQ(siphash13(k0, k1, std::span(message).first(c.length)), c.want) << c.length;
  }
  // The same rounds code with 2-4 meets the reference implementation's table.
  EXPECT_EQ(siphash(2, 4, k0, k1, std::span(message).first(0)), 0x726fdb47dd0e0e31ull);
  EXPECT_EQ(siphash(2, 4, k0, k1, std::span(message).first(15)), 0xa129ca6149be45e5ull);
  EXPECT_EQ(siphash(2, 4, k0, k1, std::span(message).first(63)), 0x958a324ceb064572ull);
}

RgbaImage gradient(std::uint32_t w, std::uint32_t h, std::uint8_t seed = 0) {
  RgbaImage image{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = static_cast<std::uint8_t>((i * 7 + i / 4 / w * 13 + seed) & 0xff);
  return image;
}

TEST(PixelHash, HashesOnlyThePixelBytesWithTheZeroKey) {
  RgbaImage wide{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  RgbaImage tall{1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(pixel_hash(wide), pixel_hash(tall));
  EXPECT_EQ(pixel_hash(wide), siphash13(0, 0, wide.pixels));
  tall.pixels[7] = 9;
  EXPECT_NE(pixel_hash(wide), pixel_hash(tall));
}

TEST(FitThumbnail, SizesFollowTheRoundingRules) {
  struct Case {
    std::uint32_t w, h, box_w, box_h, want_w, want_h;
  } cases[] = {
      {1920, 1080, 240, 128, 228, 128}, {4000, 100, 240, 128, 240, 6},  {100, 1000, 240, 128, 13, 128},
      {200, 100, 240, 128, 200, 100},   {10000, 1, 240, 128, 240, 1},   {1, 1, 240, 128, 1, 1},
      {128, 16, 64, 64, 64, 8},         {801, 421, 800, 420, 799, 420},
  };
  for (auto c : cases) {
    RgbaImage fitted = fit_thumbnail(gradient(c.w, c.h), c.box_w, c.box_h);
    EXPECT_EQ(fitted.width, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(fitted.height, c.want_h) << c.w << "x" << c.h;
    EXPECT_EQ(fitted.pixels.size(), static_cast<std::size_t>(c.want_w) * c.want_h * 4);
  }
  RgbaImage small = gradient(200, 100);
  EXPECT_EQ(fit_thumbnail(small, 240, 128), small);
}

TEST(FitThumbnail, AveragesTheFootprintChannelByChannel) {
  // 4x2 into 2x1: each output is the rounded mean of a 2x2 block.
  RgbaImage blocks{4, 2, {0,   0, 0, 0,   255, 10, 1, 255, 9, 9, 9, 9, 9, 9, 9, 9,
                          255, 0, 0, 255, 0,   10, 2, 255, 9, 9, 9, 9, 1, 1, 1, 1}};
  RgbaImage fitted = fit_thumbnail(blocks, 2, 1);
  EXPECT_EQ(fitted.pixels, (std::vector<std::uint8_t>{128, 5, 1, 191, 7, 7, 7, 7}));
  // 3x1 into 2x1: the middle pixel is shared half and half.
  RgbaImage shared{3, 1, {0, 0, 0, 0, 90, 90, 90, 90, 180, 180, 180, 180}};
  EXPECT_EQ(fit_thumbnail(shared, 2, 1).pixels, (std::vector<std::uint8_t>{30, 30, 30, 30, 150, 150, 150, 150}));
}

TEST(SavePng, WritesEightBitRgbaNotInterlacedAndReadsBack) {
  TempDir dir;
  auto path = dir / "x.png";
  write_bytes(path, std::string(100000, 'z'));  // an old, longer file is truncated
  RgbaImage image = gradient(37, 11);
  mode_t old_mask = ::umask(022);
  auto saved = save_png(image, path);
  auto fresh = save_png(image, dir / "new.png");
  ::umask(old_mask);
  ASSERT_TRUE(fresh) << fresh.error();
  // A new clip image is the user's alone, whatever the umask.
  struct stat fresh_st;
  ASSERT_EQ(::stat((dir / "new.png").c_str(), &fresh_st), 0);
  EXPECT_EQ(fresh_st.st_mode & 0777, 0600u);
  ASSERT_TRUE(saved) << saved.error();
  std::string bytes = read_bytes(path);
  ASSERT_GT(bytes.size(), 33u);
  EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(bytes.substr(12, 4), "IHDR");
  EXPECT_EQ(bytes[24], 8);  // bit depth
  EXPECT_EQ(bytes[25], 6);  // RGBA
  EXPECT_EQ(bytes[28], 0);  // not interlaced
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  auto loaded = load_image_file(path);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, image);
}

TEST(SavePng, FailuresAreErrorTexts) {
  TempDir dir;
  auto missing = save_png(gradient(2, 2), dir / "no-such-folder" / "x.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  EXPECT_FALSE(save_png(RgbaImage{}, dir / "empty.png"));
  EXPECT_FALSE(decode_image(std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'g'}));
  EXPECT_FALSE(load_image_file(dir / "absent.png"));
}

TEST(SavePng, FifoInPlaceOfTheFileFailsWithoutBlocking) {
  TempDir dir;
  const auto path = dir / "7.png";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const auto saved = call_freeing_fifo(path, [&] { return save_png(gradient(4, 4), path); });
  EXPECT_FALSE(saved.blocked);
  ASSERT_FALSE(saved.result);
  EXPECT_EQ(saved.result.error(), "not a regular file");
}

TEST(DecodeImage, OpaqueFormatsGetFullAlpha) {
  // A 3x2 RGB image written as JPEG by the same image library.
  GdkPixbuf* rgb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2);
  gdk_pixbuf_fill(rgb, 0x3366ccff);
  gchar* buffer = nullptr;
  gsize size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(rgb, &buffer, &size, "jpeg", nullptr, "quality", "100", nullptr));
  g_object_unref(rgb);
  auto decoded = decode_image(std::span(reinterpret_cast<const std::uint8_t*>(buffer), size));
  g_free(buffer);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, 3u);
  EXPECT_EQ(decoded->height, 2u);
  for (std::size_t i = 0; i < decoded->pixels.size(); i += 4) {
    EXPECT_NEAR(decoded->pixels[i], 0x33, 3);
    EXPECT_NEAR(decoded->pixels[i + 1], 0x66, 3);
    EXPECT_NEAR(decoded->pixels[i + 2], 0xcc, 3);
    EXPECT_EQ(decoded->pixels[i + 3], 255);
  }
}

TEST(SourceFileName, LastComponentWhenItIsAFileName) {
  struct Case {
    const char* path;
    std::optional<std::string> want;
  } cases[] = {
      {"/home/u/Pictures/shot.png", "shot.png"},
      {"shot.png", "shot.png"},
      {"/a/b/", "b"},
      {"/a/b/.", "b"},
      {"/", std::nullopt},
      {"/a/..", std::nullopt},
      {"..", std::nullopt},
      {"/a/\xff.png", "\xEF\xBF\xBD.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(source_file_name(c.path), c.want) << c.path;
}

TEST(StoreImageClip, NewImageWritesFilesAndInsertsTheClip) {
  TempDir dir;
  auto h = open_or_fail(dir.path(), 100);
  RgbaImage image = gradient(480, 256);
  auto stored = store_image_clip(*h, image, std::nullopt, SourceApp{"Gimp", "gimp", "123"}, 100);
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_TRUE(stored->has_value());
  const Clip& clip = **stored;
  EXPECT_EQ(clip.kind, ClipKind::image);
  EXPECT_EQ(clip.text, "Image (480\u00D7256)");
  EXPECT_EQ(clip.width, 480u);
  EXPECT_EQ(clip.height, 256u);
  EXPECT_EQ(clip.byte_size, std::filesystem::file_size(image_path(h->images_dir, clip.id)));
  EXPECT_TRUE(clip.file_paths.empty());
  EXPECT_EQ(clip.source_app, "Gimp");
  EXPECT_EQ(clip.source_bundle, "gimp");
  EXPECT_EQ(clip.image_hash, pixel_hash(image));
  EXPECT_FALSE(clip.rich || clip.link_image || clip.masked || clip.ocr_text || clip.link_title);
  EXPECT_EQ(*load_image_file(image_path(h->images_dir, clip.id)), image);
  auto thumb = load_image_file(thumbnail_path(h->images_dir, clip.id));
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->width, 240u);
  EXPECT_EQ(thumb->height, 128u);
  EXPECT_EQ(find_clip(*h, clip.id), clip);
}

TEST(StoreImageClip, KnownImageOnlyMovesTheFirstClipToTheTop) {
  TempDir dir;
  auto h = open_or_fail(dir.path(), 100);
  RgbaImage wide{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  auto first = store_image_clip(*h, wide, std::nullopt, SourceApp{"Gimp", "gimp", std::nullopt}, 100);
  ASSERT_TRUE(first && first->has_value());
  Clip other = testing::text_clip(*h, "text");
  insert_clip(*h, other, {}, 100);
  std::uint64_t next_before = h->next_id();
  auto files_before = std::distance(std::filesystem::directory_iterator(h->images_dir), {});

  auto again = store_image_clip(*h, wide, std::filesystem::path("/x/other.png"), SourceApp{"Eog", "eog", {}}, 100);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->has_value());
  EXPECT_EQ(h->next_id(), next_before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(h->images_dir), {}), files_before);
  const auto list = h->list_copy();
  Clip front = list.front();
  EXPECT_EQ(front.id, (*first)->id);
  EXPECT_EQ(front.text, "Image (2\u00D71)");
  EXPECT_EQ(front.source_app, "Gimp");
  EXPECT_GT(front.copied_at, list[1].copied_at);
}

// The pixel hash leaves the dimensions out: the same bytes as 2x1 and 1x2
// share it and are still two images.
TEST(StoreImageClip, SameBytesInOtherDimensionsAreAnotherImage) {
  TempDir dir;
  auto h = open_or_fail(dir.path(), 100);
  const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5, 6, 7, 8};
  auto wide = store_image_clip(*h, RgbaImage{2, 1, bytes}, std::nullopt, std::nullopt, 100);
  ASSERT_TRUE(wide && wide->has_value());
  auto tall = store_image_clip(*h, RgbaImage{1, 2, bytes}, std::nullopt, std::nullopt, 100);
  ASSERT_TRUE(tall && tall->has_value());
  EXPECT_NE((*tall)->id, (*wide)->id);
  EXPECT_EQ((*tall)->image_hash, (*wide)->image_hash);
  EXPECT_EQ((*tall)->text, "Image (1\u00D72)");
  EXPECT_EQ(*load_image_file(image_path(h->images_dir, (*tall)->id)), (RgbaImage{1, 2, bytes}));
  EXPECT_EQ(*load_image_file(image_path(h->images_dir, (*wide)->id)), (RgbaImage{2, 1, bytes}));

  // Each copied again moves its own clip up.
  for (const auto& [image, id] :
       {std::pair{RgbaImage{2, 1, bytes}, (*wide)->id}, std::pair{RgbaImage{1, 2, bytes}, (*tall)->id}}) {
    auto again = store_image_clip(*h, image, std::nullopt, std::nullopt, 100);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->has_value());
    EXPECT_EQ(testing::ids_of(*h).front(), id);
  }
  EXPECT_EQ(h->list_copy().size(), 2u);
}

TEST(StoreImageClip, SourcePathGivesNameSizeAndPath) {
  TempDir dir;
  auto h = open_or_fail(dir / "data", 100);
  auto source = dir / "shot one.png";
  write_bytes(source, std::string(12345, 'p'));
  auto named = store_image_clip(*h, gradient(3, 3, 1), source, std::nullopt, 100);
  ASSERT_TRUE(named && named->has_value());
  EXPECT_EQ((*named)->text, "shot one.png");
  EXPECT_EQ((*named)->byte_size, 12345u);
  EXPECT_EQ((*named)->file_paths, std::vector<std::string>{source.string()});
  EXPECT_EQ((*named)->source_app, std::nullopt);

  // No file name in the path, and no such file: "Image (w×h)", size of the PNG.
  auto unnamed = store_image_clip(*h, gradient(3, 3, 2), std::filesystem::path("/nowhere/.."), std::nullopt, 100);
  ASSERT_TRUE(unnamed && unnamed->has_value());
  EXPECT_EQ((*unnamed)->text, "Image (3\u00D73)");
  EXPECT_EQ((*unnamed)->file_paths, std::vector<std::string>{"/nowhere/.."});
  EXPECT_EQ((*unnamed)->byte_size, std::filesystem::file_size(image_path(h->images_dir, (*unnamed)->id)));
}

TEST(StoreImageClip, FailedThumbnailLeavesFullImageAndNoClip) {
  TempDir dir;
  auto h = open_or_fail(dir.path(), 100);
  std::filesystem::create_directory(thumbnail_path(h->images_dir, 0));
  auto failed = store_image_clip(*h, gradient(4, 4), std::nullopt, std::nullopt, 100);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_TRUE(std::filesystem::is_regular_file(image_path(h->images_dir, 0)));
  EXPECT_TRUE(h->list_copy().empty());
  auto next = store_image_clip(*h, gradient(4, 4, 9), std::nullopt, std::nullopt, 100);
  ASSERT_TRUE(next && next->has_value());
  EXPECT_EQ((*next)->id, 1u);
}

}  // namespace
}  // namespace quendaro
