#include <sys/stat.h>

#include "history/clipimg_scheme.hpp"
#include "history/paths.hpp"
#include "history_fixture.hpp"

namespace quendaro {
namespace {

using testing::open_or_fail;
using testing::TempDir;
using testing::text_clip;
using testing::write_bytes;

class ClipimgScheme : public ::testing::Test {
 protected:
  void SetUp() override {
    h = open_or_fail(dir.path(), 100);
    Clip text = insert_clip(*h, text_clip(*h, "text"), {}, 100);  // id 0
    Clip image = text_clip(*h, "Image (1×1)");                    // id 1
    image.kind = ClipKind::image;
    insert_clip(*h, image, {}, 100);
    for (std::uint64_t id : {0, 1, 7}) {
      write_bytes(image_path(h->images_dir, id), "full" + std::to_string(id));
      write_bytes(thumbnail_path(h->images_dir, id), "thumb" + std::to_string(id));
      write_bytes(link_image_path(h->images_dir, id), "link" + std::to_string(id));
    }
    write_bytes(h->icons_dir / "firefox.png", "fox");
    write_bytes(app_icon_path(*h, "gnome terminal"), "term");  // gnometerminal.png
    (void)text;
  }
  TempDir dir;
  std::unique_ptr<History> h;
};

TEST_F(ClipimgScheme, ServesFoundFilesWithTypeAndCaching) {
  struct Case {
    const char* path;
    const char* body;
  } cases[] = {
      {"/thumb/7", "thumb7"},  {"thumb/7", "thumb7"},    {"///thumb/7", "thumb7"},
      {"/thumb/+7", "thumb7"}, {"/thumb/007", "thumb7"}, {"/thumb/7?v=2", "thumb7"},
      {"/link/0", "link0"},    {"/full/1", "full1"},     {"/icon/firefox", "fox"},
  };
  for (const auto& c : cases) {
    auto response = serve_clipimg(*h, c.path);
    EXPECT_EQ(response.status, 200) << c.path;
    EXPECT_EQ(response.body, c.body) << c.path;
    using Headers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(response.headers, (Headers{{"Content-Type", "image/png"}, {"Cache-Control", "max-age=3600"}})) << c.path;
  }
}

TEST_F(ClipimgScheme, EverythingElseIsAnEmptyNotFound) {
  const char* paths[] = {
      "/thumb/-7",
      "/thumb/",
      "/thumb/7/",
      "/thumb//7",
      "/thumb/7x",
      "/thumb",
      "/",
      "",
      "/thumb/ 7",
      "/thumb/++7",
      "/thumb/18446744073709551616",
      "/Thumb/7",
      "/pic/7",
      "/full/0",   // a text clip
      "/full/7",   // its file exists, but clip 7 is not in the list
      "/thumb/3",  // no such file
      "/icon/gnome%20terminal",
      "/icon/missing",
      "/icon/",
  };
  for (const char* path : paths) {
    auto response = serve_clipimg(*h, path);
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_TRUE(response.headers.empty()) << path;
    EXPECT_TRUE(response.body.empty()) << path;
  }
}

// A link planted in the images or icons folder must not serve the file it
// points to; nor may anything but a regular file be read.
TEST_F(ClipimgScheme, PlantedLinksAndSpecialFilesAreNotServed) {
  write_bytes(dir / "private.txt", "a file of the user");
  std::filesystem::create_symlink(dir / "private.txt", thumbnail_path(h->images_dir, 9));
  std::filesystem::create_symlink(dir / "private.txt", link_image_path(h->images_dir, 9));
  std::filesystem::remove(image_path(h->images_dir, 1));  // clip 1 is an image clip
  std::filesystem::create_symlink(dir / "private.txt", image_path(h->images_dir, 1));
  std::filesystem::create_symlink(dir / "private.txt", h->icons_dir / "planted.png");
  std::filesystem::create_symlink(thumbnail_path(h->images_dir, 7), thumbnail_path(h->images_dir, 8));
  ASSERT_EQ(::mkfifo(thumbnail_path(h->images_dir, 10).c_str(), 0600), 0);
  for (const char* path : {"/thumb/9", "/link/9", "/full/1", "/icon/planted", "/thumb/8", "/thumb/10"}) {
    auto response = serve_clipimg(*h, path);
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_TRUE(response.body.empty()) << path;
  }
  EXPECT_EQ(serve_clipimg(*h, "/thumb/7").status, 200);
}

TEST(ClipimgSchemeFolders, LinkedImagesOrIconsFolderIsRefused) {
  TempDir dir;
  auto h = open_or_fail(dir / "data", 10);
  const auto elsewhere = dir / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  write_bytes(elsewhere / "3-thumb.png", "thumb");
  write_bytes(elsewhere / "firefox.png", "fox");
  for (const auto& folder : {h->images_dir, h->icons_dir}) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory_symlink(elsewhere, folder);
  }
  EXPECT_EQ(serve_clipimg(*h, "/thumb/3").status, 404);
  EXPECT_EQ(serve_clipimg(*h, "/icon/firefox").status, 404);
}

TEST(ClipimgContentType, ByExtensionCaseSensitive) {
  EXPECT_EQ(image_content_type("a.png"), "image/png");
  EXPECT_EQ(image_content_type("a.jpg"), "image/jpeg");
  EXPECT_EQ(image_content_type("a.jpeg"), "image/jpeg");
  EXPECT_EQ(image_content_type("a.webp"), "image/webp");
  EXPECT_EQ(image_content_type("a.gif"), "image/gif");
  EXPECT_EQ(image_content_type("a.JPG"), "image/png");
  EXPECT_EQ(image_content_type("a"), "image/png");
}

}  // namespace
}  // namespace quendaro
