// Masked renderings longer than the list holds: a huge text's rendering is as
// long as the text, so the list keeps its start as it keeps a text's and the
// table keeps the whole; a clip read on its own has its text whole and the
// list's rendering. And HTML, stored valid as every text is.
#include <nlohmann/json.hpp>

#include "history/snapshot.hpp"
#include "history_fixture.hpp"
#include "util/utf8.hpp"

namespace quendaro {
namespace {

using testing::open_or_fail;
using testing::RawDb;
using testing::repeat;
using testing::TempDir;
using testing::text_clip;

std::string first_chars(const std::string& text) { return text.substr(0, utf8_prefix_bytes(text, 2000)); }

struct MaskedCase {
  const char* name;
  std::string text;
  std::string masked;
};

const std::string kMask = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

std::vector<MaskedCase> masked_cases() {
  const std::string long_a = repeat("a", 3000);
  const std::string megabytes = repeat("0123456789abcdef", 1 << 16);
  return {
      {"short", "password=hunter22", "password=" + kMask},
      {"whole-text mask", "Xk9#mQ2$vL7@pR4!", repeat("\u2022", 16)},
      {"exactly 2000 four-byte characters", "t", repeat("😀", 2000)},
      {"long text, key at the end", long_a + " AKIAABCDEFGHIJKLMNOP", long_a + " " + kMask},
      {"short text, rendering of 2001 characters", "cards", repeat("b", 1999) + "é" + "c"},
      {"more than 8000 bytes of four-byte characters", "emoji", repeat("😀", 2001) + "z"},
      {"a megabyte with keys inside", megabytes + " AKIAABCDEFGHIJKLMNOP " + megabytes,
       megabytes + " " + kMask + " " + megabytes},
  };
}

// What find_clip gives for a clip stored whole: the text whole, the rendering
// as the list holds it.
Clip as_found(Clip whole) {
  const std::string cut = first_chars(*whole.masked);
  whole.masked_truncated = cut.size() < whole.masked->size();
  whole.masked = cut;
  return whole;
}

// What the page must receive: each text and each masked rendering cut to its
// first 2000 characters, `truncated` saying whether the text was.
void expect_list_json(History& h, const std::vector<Clip>& whole_newest_first) {
  const auto list = nlohmann::json::parse(write_clip_list_json(history_snapshot(h)));
  ASSERT_EQ(list.size(), whole_newest_first.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Clip& clip = whole_newest_first[i];
    SCOPED_TRACE(clip.text.substr(0, 30));
    EXPECT_EQ(list[i].size(), 16u);
    // Compared as truth values: a failure would print megabytes.
    EXPECT_TRUE(list[i]["text"].get<std::string>() == first_chars(clip.text));
    EXPECT_EQ(list[i]["truncated"].get<bool>(), first_chars(clip.text).size() < clip.text.size());
    EXPECT_TRUE(list[i]["masked"].get<std::string>() == first_chars(*clip.masked))
        << "masked of " << list[i]["masked"].get<std::string>().size() << " bytes";
  }
}

// Every case stored, then read back after a restart: the list holds only the
// cut renderings, the page gets their first 2000 characters, and find_clip
// gives the whole text beside the cut rendering.
TEST(LongMaskedTexts, ListCutAndClipWholeAlsoAfterARestart) {
  TempDir dir;
  std::vector<Clip> whole;  // newest first, as stored
  {
    auto h = open_or_fail(dir.path(), 100);
    ASSERT_TRUE(h);
    for (const MaskedCase& c : masked_cases()) {
      Clip clip = text_clip(*h, c.text);
      clip.masked = c.masked;
      Clip stored = insert_clip(*h, std::move(clip), {}, 100);
      EXPECT_EQ(stored.masked, c.masked) << c.name;
      whole.insert(whole.begin(), stored);
    }
    expect_list_json(*h, whole);
    for (const Clip& clip : whole) EXPECT_TRUE(find_clip(*h, clip.id) == as_found(clip)) << clip.text.substr(0, 30);
  }
  auto h = open_or_fail(dir.path(), 100);
  ASSERT_TRUE(h);
  for (const Clip& entry : h->list_copy()) {
    ASSERT_TRUE(entry.masked);
    EXPECT_LE(entry.masked->size(), 8000u) << "a restart loads the whole rendering";
  }
  expect_list_json(*h, whole);
  for (const Clip& clip : whole) EXPECT_TRUE(find_clip(*h, clip.id) == as_found(clip)) << clip.text.substr(0, 30);
}

// A short rendering reaches the page exactly as it did when renderings
// travelled whole.
TEST(LongMaskedTexts, AShortRenderingIsWrittenAsBefore) {
  TempDir dir;
  auto h = open_or_fail(dir.path(), 100);
  ASSERT_TRUE(h);
  Clip clip = text_clip(*h, "api_key: \"sk-abcdefghijklmnopqrstuvwx\"");
  clip.masked = "api_key: \"" + kMask + "\"";
  insert_clip(*h, std::move(clip), {}, 100);
  const std::string json = write_clip_list_json(history_snapshot(*h));
  EXPECT_NE(json.find(R"J(,"masked":"api_key: \")J" + kMask + R"J(\"","linkTitle":null,)J"), std::string::npos) << json;
}

// Loading reads only the start of a rendering: a row whose rendering starts
// with bytes that are not UTF-8, or that is not text at all, is skipped as
// before; one that breaks only after the list's part loads, and the table
// keeps it whole.
TEST(LongMaskedTexts, LoadChecksOnlyTheStartOfARendering) {
  TempDir dir;
  { open_or_fail(dir.path(), 100); }
  {
    RawDb raw(dir.path() / "history.sqlite");
    raw.exec(
        "INSERT INTO clips (id, kind, text, copied_at, masked) VALUES (1, 'text', 'one', 1, CAST(x'ff41' AS TEXT))");
    raw.exec("INSERT INTO clips (id, kind, text, copied_at, masked) VALUES (2, 'text', 'two', 2, '" +
             repeat("b", 9000) + "' || CAST(x'ff' AS TEXT))");
    raw.exec("INSERT INTO clips (id, kind, text, copied_at, masked) VALUES (3, 'text', 'three', 3, x'414243')");
  }
  auto h = open_or_fail(dir.path(), 100);
  ASSERT_TRUE(h);
  ASSERT_EQ(testing::ids_of(*h), std::vector<std::uint64_t>{2});
  const Clip loaded = h->list_copy()[0];
  EXPECT_TRUE(loaded.masked == repeat("b", 2000));
  EXPECT_TRUE(loaded.masked_truncated);
  const auto found = find_clip(*h, 2);
  ASSERT_TRUE(found);
  EXPECT_TRUE(*found == loaded);
  EXPECT_EQ(RawDb(dir.path() / "history.sqlite").scalar("SELECT length(CAST(masked AS BLOB)) FROM clips WHERE id = 2"),
            "9001");
}

// HTML that is not UTF-8 is stored mended by the rule the text follows, so
// what the table holds and what a paste reads is valid.
TEST(HtmlAlternative, StoredAsValidUtf8) {
  struct HtmlCase {
    const char* name;
    std::string html;
  };
  const std::vector<HtmlCase> cases = {
      {"valid", "<b>caf\xc3\xa9</b>"},
      {"a stray byte", "<b>caf\xe9</b>"},
      {"a sequence cut at the end", "<i>x</i>\xe2\x82"},
      {"an encoded surrogate", "<p>\xed\xa0\x80</p>"},
      {"a NUL inside", std::string("<p>a\0b\xff</p>", 11)},
  };
  TempDir dir;
  auto h = open_or_fail(dir.path(), 100);
  ASSERT_TRUE(h);
  for (const HtmlCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The same bytes as the text: the text is made valid on the way in.
    RichData rich;
    rich.html = c.html;
    const Clip stored = insert_clip(*h, text_clip(*h, c.html), rich, 100);
    ASSERT_TRUE(is_valid_utf8(stored.text));
    EXPECT_EQ(read_clip_html(*h, stored.id), stored.text);
    RawDb raw(dir.path() / "history.sqlite");
    EXPECT_EQ(raw.scalar("SELECT html = text FROM clips WHERE id = " + std::to_string(stored.id)), "1");
  }
}

}  // namespace
}  // namespace quendaro
