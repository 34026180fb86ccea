#include "history/clip_image_scheme.hpp"
#include "history/paths.hpp"
#include "history_fixture.hpp"

namespace quendaro {
namespace {

using testing::open_or_fail;
using testing::TempDir;
using testing::text_clip;
using testing::write_bytes;

class ClipImageScheme : public ::testing::Test {
 protected:
  void SetUp() override {
    h = open_or_fail(dir.path(), 100);
    Clip text = insert_clip(*h, text_clip(*h, "text"), {}, 100);  // id 0
    Clip image = text_clip(*h, "Image (1×1)");                      // id 1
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

TEST_F(ClipImageScheme, ServesFoundFilesWithTypeAndCaching) {
  struct Case { const char* path; const char* body; } cases[] = {
      {"/thumb/7", "thumb7"}, {"thumb/7", "thumb7"},   {"///thumb/7", "thumb7"}, {"/thumb/+7", "thumb7"},
      {"/thumb/007", "thumb7"}, {"/thumb/7?v=2", "thumb7"}, {"/link/0", "link0"}, {"/full/1", "full1"},
      {"/icon/firefox", "fox"},
  };
  for (const auto& c : cases) {
    auto response = serve_clip_image(*h, c.path);
    EXPECT_EQ(response.status, 200) << c.path;
    EXPECT_EQ(response.body, c.body) << c.path;
    using Headers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(response.headers, (Headers{{"Content-Type", "image/png"}, {"Cache-Control", "max-age=3600"}})) << c.path;
  }
}

TEST_F(ClipImageScheme, EverythingElseIsAnEmptyNotFound) {
  const char* paths[] = {
      "/thumb/-7", "/thumb/", "/thumb/7/", "/thumb//7", "/thumb/7x", "/thumb", "/", "",
      "/thumb/ 7", "/thumb/++7", "/thumb/18446744073709551616", "/Thumb/7", "/pic/7",
      "/full/0",   // a text clip
      "/full/7",   // its file exists, but clip 7 is not in the list
      "/thumb/3",  // no such file
      "/icon/gnome%20terminal", "/icon/missing", "/icon/",
  };
  for (const char* path : paths) {
    auto response = serve_clip_image(*h, path);
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_TRUE(response.headers.empty()) << path;
    EXPECT_TRUE(response.body.empty()) << path;
  }
}

TEST(ClipImageContentType, ByExtensionCaseSensitive) {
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
