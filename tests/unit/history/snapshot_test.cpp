#include <nlohmann/json.hpp>

#include "history/paths.hpp"
#include "history/snapshot.hpp"
#include "history_fixture.hpp"

namespace quendaro {
namespace {

using testing::open_or_fail;
using testing::TempDir;
using testing::text_clip;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ClipListJson, ExactKeysOrderNullsAndEscapes) {
  Clip bare;
  bare.id = 3;
  bare.text = "q\"b\\t\tu\x01/é";
  bare.copied_at = 1700000000000;
  bare.image_hash = 99;  // never written
  Clip full;
  full.id = 18446744073709551615ull;
  full.kind = ClipKind::image;
  full.text = "Image (2×1)";
  full.truncated = true;
  full.rich = true;
  full.width = 2;
  full.height = 1;
  full.byte_size = 70;
  full.file_paths = {"/a \"b\"", "/c"};
  full.source_app = "Gimp";
  full.source_bundle = "gimp";
  full.copied_at = 5;
  full.masked = "••";
  full.link_title = "T";
  full.link_image = true;
  full.ocr_text = "o\n";
  std::vector<Clip> clips{bare, full};
  EXPECT_EQ(write_clip_list_json(clips),
            R"J([{"id":3,"kind":"text","text":"q\"b\\t\tu\u0001/é","truncated":false,"rich":false,)J"
            R"J("width":null,"height":null,"byteSize":null,"filePaths":[],"sourceApp":null,"sourceBundle":null,)J"
            R"J("copiedAt":1700000000000,"masked":null,"linkTitle":null,"linkImage":false,"ocrText":null},)J"
            R"J({"id":18446744073709551615,"kind":"image","text":"Image (2×1)","truncated":true,"rich":true,)J"
            R"J("width":2,"height":1,"byteSize":70,"filePaths":["/a \"b\"","/c"],"sourceApp":"Gimp",)J"
            R"J("sourceBundle":"gimp","copiedAt":5,"masked":"••","linkTitle":"T","linkImage":true,"ocrText":"o\n"}])J");
  EXPECT_EQ(write_clip_list_json({}), "[]");
  Clip file;
  file.kind = ClipKind::file;
  EXPECT_NE(write_clip_list_json(std::vector<Clip>{file}).find(R"("kind":"file")"), std::string::npos);
}

TEST(HistorySnapshot, CutsTextsAtTwoThousandCodePointsOnly) {
  TempDir dir;
  auto h = open_or_fail(dir.path(), 100);
  const std::string exact = repeat("😀", 2000);
  const std::string over = repeat("a", 1999) + "é" + "b";
  Clip long_masked = text_clip(*h, repeat("x", 2500));
  long_masked.masked = repeat("•", 2500);
  long_masked.ocr_text = repeat("o", 2500);
  insert_clip(*h, long_masked, {}, 100);
  insert_clip(*h, text_clip(*h, exact), {}, 100);
  insert_clip(*h, text_clip(*h, over), {}, 100);

  auto snapshot = history_snapshot(*h);
  ASSERT_EQ(snapshot.size(), 3u);
  EXPECT_EQ(snapshot[0].text, repeat("a", 1999) + "é");
  EXPECT_TRUE(snapshot[0].truncated);
  EXPECT_EQ(snapshot[1].text, exact);
  EXPECT_FALSE(snapshot[1].truncated);
  EXPECT_EQ(snapshot[2].text.size(), 2000u);
  // The masked rendering is cut as the text is; the recognised text is not.
  EXPECT_EQ(snapshot[2].masked, repeat("•", 2000));
  EXPECT_EQ(snapshot[2].ocr_text->size(), 2500u);
  // find_clip gives the whole text.
  EXPECT_EQ(find_clip(*h, snapshot[0].id)->text, over);
  EXPECT_FALSE(find_clip(*h, snapshot[0].id)->truncated);

  auto parsed = nlohmann::json::parse(write_clip_list_json(snapshot));
  ASSERT_EQ(parsed.size(), 3u);
  EXPECT_EQ(parsed[1]["text"].get<std::string>(), exact);
  EXPECT_EQ(parsed[0].size(), 16u);
}

struct Recorder {
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::pair<std::filesystem::path, std::uint64_t>> recognitions;
  std::vector<std::pair<std::uint64_t, std::string>> previews;
  Settings settings;

  EmitFn emit() {
    return [this](std::string_view name, std::string payload) { events.emplace_back(name, std::move(payload)); };
  }
  AfterStoreHooks hooks() {
    return AfterStoreHooks{
        [this] { return settings; },
        [this](std::filesystem::path file, std::uint64_t id) { recognitions.emplace_back(file, id); },
        [this](std::uint64_t id, std::string address) { previews.emplace_back(id, address); },
    };
  }
};

TEST(AfterClipStored, SendsTheListFirstThenStartsTheRightEnrichment) {
  TempDir dir;
  auto h = open_or_fail(dir.path(), 100);
  Recorder r;
  r.settings.linkPreviews = true;

  Clip image = text_clip(*h, "Image (1×1)");
  image.kind = ClipKind::image;
  image = insert_clip(*h, image, {}, 100);
  after_clip_stored(*h, r.emit(), r.hooks(), image);
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].first, "clipboard-updated");
  EXPECT_EQ(r.events[0].second, write_clip_list_json(history_snapshot(*h)));
  ASSERT_EQ(r.recognitions.size(), 1u);
  EXPECT_EQ(r.recognitions[0].first, image_path(h->images_dir, image.id));
  EXPECT_EQ(r.recognitions[0].second, image.id);

  // Nothing stored (a known image moved up): only the event.
  after_clip_stored(*h, r.emit(), r.hooks(), std::nullopt);
  EXPECT_EQ(r.events.size(), 2u);
  EXPECT_EQ(r.recognitions.size(), 1u);

  r.settings.recognizeText = false;
  after_clip_stored(*h, r.emit(), r.hooks(), image);
  EXPECT_EQ(r.recognitions.size(), 1u);

  Clip file = text_clip(*h, "https://example.com");
  file.kind = ClipKind::file;
  after_clip_stored(*h, r.emit(), r.hooks(), file);
  EXPECT_TRUE(r.previews.empty());
  EXPECT_EQ(r.events.size(), 4u);
}

TEST(AfterClipStored, LinkPreviewOnlyForAWholeUnmaskedAddress) {
  struct Case {
    std::string text;
    bool masked;
    bool want;
  } cases[] = {
      {"https://", false, true},
      {"http://example.com/a?b=c#d", false, true},
      {"https://example.com/é", false, true},
      {"HTTPS://EXAMPLE.COM", false, false},
      {"https://exa mple.com", false, false},
      {"https://example.com\n", false, false},
      {" https://example.com", false, false},
      {"https://a.com https://b.com", false, false},
      {"https://example.com\u00A0", false, false},
      {"https://example.com\u3000x", false, false},
      {"https://example.com\u200B", false, true},  // zero width space is no White_Space
      {"ftp://example.com", false, false},
      {"https://token.example.com", true, false},
  };
  TempDir dir;
  auto h = open_or_fail(dir.path(), 100);
  for (const auto& c : cases) {
    Recorder r;
    r.settings.linkPreviews = true;
    Clip clip = text_clip(*h, c.text);
    if (c.masked) clip.masked = "••••••••";
    after_clip_stored(*h, r.emit(), r.hooks(), clip);
    EXPECT_EQ(r.previews.size(), c.want ? 1u : 0u) << c.text;
    if (c.want && !r.previews.empty()) {
      EXPECT_EQ(r.previews[0].first, clip.id);
      EXPECT_EQ(r.previews[0].second, c.text);
    }
    // linkPreviews off: never.
    r.settings.linkPreviews = false;
    after_clip_stored(*h, r.emit(), r.hooks(), clip);
    EXPECT_LE(r.previews.size(), 1u);
    EXPECT_EQ(r.events.size(), 2u);
  }
}

}  // namespace
}  // namespace quendaro
