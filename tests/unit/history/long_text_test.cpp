// Texts longer than the list holds: the list keeps the start of each, the
// table the whole, and every reader still sees what it saw when the list held
// whole texts.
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

// The clip list as it was written when the list held whole texts and the
// copies were cut after the lock: `whole` in list order.
std::string list_json_cut_from(std::vector<Clip> whole) {
  for (Clip& clip : whole) {
    const std::size_t keep = utf8_prefix_bytes(clip.text, 2000);
    clip.truncated = keep < clip.text.size();
    clip.text.resize(keep);
  }
  return write_clip_list_json(whole);
}

struct TextCase {
  const char* name;
  std::string text;
};

std::vector<TextCase> text_cases() {
  return {
      {"short", "a few words"},
      {"exactly 2000 four-byte characters", repeat("😀", 2000)},
      {"2001 characters", repeat("a", 1999) + "é" + "b"},
      {"2000 characters then a NUL", repeat("x", 2000) + std::string(1, '\0') + "after"},
      {"a NUL inside the first 2000", "before" + std::string(1, '\0') + repeat("y", 3000)},
      {"more than 8000 bytes of four-byte characters", repeat("😀", 2001) + "z"},
      {"8000 bytes of two-byte characters", repeat("é", 4000)},
      {"three megabytes", repeat("0123456789abcdef", 3 << 16) + "end"},
  };
}

// Every text, stored and read back after a restart: the list JSON is what it
// was, and find_clip gives the whole text.
TEST(LongTexts, ListJsonAndWholeTextsAsBeforeAlsoAfterARestart) {
  TempDir dir;
  std::vector<Clip> whole;  // newest first, as stored
  {
    auto h = open_or_fail(dir.path(), 100);
    ASSERT_TRUE(h);
    for (const TextCase& c : text_cases()) {
      Clip stored = insert_clip(*h, text_clip(*h, c.text), {}, 100);
      EXPECT_EQ(stored.text, c.text) << c.name;
      EXPECT_FALSE(stored.truncated) << c.name;
      whole.insert(whole.begin(), stored);
    }
    EXPECT_EQ(write_clip_list_json(history_snapshot(*h)), list_json_cut_from(whole));
    for (const Clip& clip : whole) EXPECT_EQ(find_clip(*h, clip.id), clip) << clip.text.substr(0, 40);
  }
  auto h = open_or_fail(dir.path(), 100);
  ASSERT_TRUE(h);
  EXPECT_EQ(write_clip_list_json(history_snapshot(*h)), list_json_cut_from(whole));
  for (const Clip& clip : whole) EXPECT_EQ(find_clip(*h, clip.id), clip) << clip.text.substr(0, 40);
}

// Loading reads only the start of each text: a row whose start is not UTF-8
// is skipped as before, one whose long text breaks only after the list's part
// loads, and its whole text comes back made valid.
TEST(LongTexts, LoadChecksTheStartAndReadingMakesTheWholeValid) {
  TempDir dir;
  { open_or_fail(dir.path(), 100); }
  {
    RawDb raw(dir.path() / "history.sqlite");
    raw.exec("INSERT INTO clips (id, kind, text, copied_at) VALUES (1, 'text', CAST(x'ff41' AS TEXT), 1)");
    raw.exec("INSERT INTO clips (id, kind, text, copied_at) VALUES (2, 'text', '" + repeat("b", 9000) +
             "' || CAST(x'ff' AS TEXT), 2)");
    raw.exec("INSERT INTO clips (id, kind, text, copied_at) VALUES (3, 'text', x'414243', 3)");
  }
  auto h = open_or_fail(dir.path(), 100);
  ASSERT_TRUE(h);
  EXPECT_EQ(testing::ids_of(*h), std::vector<std::uint64_t>{2});
  const auto list = h->list_copy();
  EXPECT_EQ(list[0].text, repeat("b", 2000));
  EXPECT_TRUE(list[0].truncated);
  EXPECT_EQ(find_clip(*h, 2)->text, repeat("b", 9000) + "\uFFFD");
}

// Copying a long text again finds the stored clip by its whole text, from the
// table or, when its row was never written, from memory.
TEST(LongTexts, ACopiedAgainLongTextIsFoundByItsWholeText) {
  TempDir dir;
  const std::string big = repeat("0123456789", 300'000);
  std::string changed_at_end = big;
  changed_at_end.back() = 'x';
  std::uint64_t big_id = 0;
  {
    auto h = open_or_fail(dir.path(), 100);
    ASSERT_TRUE(h);
    big_id = insert_clip(*h, text_clip(*h, big), {}, 100).id;
    insert_clip(*h, text_clip(*h, "newer"), {}, 100);
  }
  auto h = open_or_fail(dir.path(), 100);
  ASSERT_TRUE(h);
  for (const std::string& other :
       {changed_at_end, big + "0", big.substr(0, big.size() - 1), big.substr(0, 2000), std::string("newest")}) {
    EXPECT_FALSE(h->move_text_to_top(other)) << other.size();
  }
  EXPECT_TRUE(h->move_text_to_top("newer"));
  EXPECT_TRUE(h->move_text_to_top(big));
  EXPECT_EQ(testing::ids_of(*h).front(), big_id);
  EXPECT_EQ(h->list_copy().size(), 2u);

  // A row that could not be written: the whole text stays with the list.
  {
    RawDb raw(dir.path() / "history.sqlite");
    raw.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON clips WHEN NEW.text LIKE 'unsaved%' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  const std::string unsaved = "unsaved " + big;
  const std::uint64_t unsaved_id = insert_clip(*h, text_clip(*h, unsaved), {}, 100).id;
  EXPECT_EQ(RawDb(dir.path() / "history.sqlite").scalar("SELECT count(*) FROM clips"), "2");
  insert_clip(*h, text_clip(*h, "newer still"), {}, 100);
  EXPECT_EQ(find_clip(*h, unsaved_id)->text, unsaved);
  EXPECT_FALSE(h->move_text_to_top("unsaved " + changed_at_end));
  EXPECT_TRUE(h->move_text_to_top(unsaved));
  EXPECT_EQ(testing::ids_of(*h).front(), unsaved_id);
  ASSERT_TRUE(h->remove(unsaved_id));
  EXPECT_FALSE(h->move_text_to_top(unsaved));
}

// A cut text whose whole can no longer be read from the table is not handed
// out cut, as if it were the clip: a pick would paste only its start.
TEST(LongTexts, ATextThatCannotBeReadWholeIsNotFound) {
  TempDir dir;
  auto h = open_or_fail(dir.path(), 100);
  ASSERT_TRUE(h);
  const Clip clip = insert_clip(*h, text_clip(*h, repeat("long ", 1000)), {}, 100);
  RawDb(dir / "history.sqlite").exec("DELETE FROM clips WHERE id = " + std::to_string(clip.id));
  ASSERT_EQ(h->list_copy().size(), 1u);
  EXPECT_FALSE(find_clip(*h, clip.id));
}

}  // namespace
}  // namespace quendaro
