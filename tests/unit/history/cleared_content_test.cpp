#include <algorithm>
#include <string>
#include <vector>

#include "history_fixture.hpp"

namespace quendaro {
namespace {

using testing::open_or_fail;
using testing::RawDb;
using testing::read_bytes;
using testing::TempDir;
using testing::text_clip;

// The store's files that still hold `secret` anywhere in their bytes.
std::vector<std::string> files_holding(const std::filesystem::path& dir, const std::string& secret) {
  std::vector<std::string> found;
  for (const char* name : {"history.sqlite", "history.sqlite-wal", "history.sqlite-shm"}) {
    if (std::filesystem::exists(dir / name) && read_bytes(dir / name).find(secret) != std::string::npos)
      found.push_back(name);
  }
  return found;
}

// A store as an older build left it: written without secure delete, with
// rows deleted since, so free pages of the main file still hold their texts.
void make_old_store(const std::filesystem::path& dir, const std::string& secret) {
  { ASSERT_TRUE(open_or_fail(dir, 10)); }
  RawDb raw(dir / "history.sqlite");
  raw.exec("PRAGMA secure_delete = OFF");
  raw.exec("BEGIN");
  for (int id = 0; id < 300; ++id) {
    raw.exec("INSERT INTO clips (id, kind, text, html, copied_at) VALUES (" + std::to_string(id) + ", 'text', '" +
             secret + " old " + std::to_string(id) + "' || printf('%.*c', " + std::to_string(id % 3 == 0 ? 6000 : 100) +
             ", 'o'), '<i>" + secret + "</i>', " + std::to_string(1000 + id) + ")");
  }
  raw.exec("COMMIT");
  raw.exec("DELETE FROM clips WHERE id % 3 <> 1");
  raw.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

void store_secrets(History& h, const std::string& secret) {
  insert_clip(h, text_clip(h, "password " + secret), {}, 50);
  insert_clip(h, text_clip(h, "plain"), RichData{std::string("{\\rtf " + secret + "}"), "<b>" + secret + "</b>"}, 50);
  insert_clip(h, text_clip(h, std::string(9000, 'l') + secret), {}, 50);
  Clip masked = text_clip(h, "token=" + secret);
  masked.masked = "token=••••••••";
  insert_clip(h, masked, {}, 50);
}

TEST(HistoryClearedContent, ClearLeavesNoTraceInAnyFileOpenClosedOrReopened) {
  struct Case {
    const char* name;
    bool old_store;
  } cases[] = {
      {"new store", false},
      {"older store with free pages and rows beyond the limit", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string secret = "Zq7-cleared-secret-0451";
    if (c.old_store) make_old_store(dir.path(), secret);
    {
      auto h = open_or_fail(dir.path(), 50);
      ASSERT_TRUE(h);
      store_secrets(*h, secret);
      ASSERT_FALSE(files_holding(dir.path(), secret).empty());  // the search finds what is there

      h->clear();
      EXPECT_TRUE(h->list_copy().empty());
      EXPECT_EQ(files_holding(dir.path(), secret), std::vector<std::string>{}) << "while open";
      insert_clip(*h, text_clip(*h, "after the clear"), {}, 50);
      EXPECT_EQ(files_holding(dir.path(), secret), std::vector<std::string>{}) << "after a new clip";
    }
    EXPECT_EQ(files_holding(dir.path(), secret), std::vector<std::string>{}) << "after closing";
    auto h = open_or_fail(dir.path(), 50);
    ASSERT_TRUE(h);
    EXPECT_EQ(files_holding(dir.path(), secret), std::vector<std::string>{}) << "after reopening";
    ASSERT_EQ(h->list_copy().size(), 1u);
    EXPECT_EQ(h->list_copy()[0].text, "after the clear");
    EXPECT_EQ(RawDb(dir / "history.sqlite").scalar("SELECT COUNT(*) FROM clips"), "1");
  }
}

TEST(HistoryClearedContent, DeletedClipLeavesNoTrace) {
  TempDir dir;
  const std::string secret = "Zq7-deleted-secret-1187";
  auto h = open_or_fail(dir.path(), 100);
  Clip kept = insert_clip(*h, text_clip(*h, "kept clip"), {}, 100);
  for (const std::string& text : {"short " + secret, std::string(9000, 'l') + secret}) {
    SCOPED_TRACE(text.size());
    Clip doomed = insert_clip(*h, text_clip(*h, text), RichData{std::nullopt, "<b>" + secret + "</b>"}, 100);
    ASSERT_FALSE(files_holding(dir.path(), secret).empty());
    EXPECT_TRUE(h->remove(doomed.id));
    EXPECT_EQ(files_holding(dir.path(), secret), std::vector<std::string>{});
  }
  EXPECT_EQ(RawDb(dir / "history.sqlite").scalar("SELECT group_concat(id) FROM clips"), std::to_string(kept.id));
}

// Lowering the history size trims like a delete: nothing of the trimmed
// clips stays in the store's files.
TEST(HistoryClearedContent, TrimToALoweredLimitLeavesNoTrace) {
  TempDir dir;
  const std::string secret = "Zq7-trimmed-secret-6642";
  auto h = open_or_fail(dir.path(), 1000);
  insert_clip(*h, text_clip(*h, "oldest " + secret), RichData{std::nullopt, "<b>" + secret + "</b>"}, 1000);
  for (int i = 0; i < 25; ++i) insert_clip(*h, text_clip(*h, "newer " + std::to_string(i)), {}, 1000);
  ASSERT_FALSE(files_holding(dir.path(), secret).empty());
  trim_history_to_lowered_limit(*h, 20);
  EXPECT_EQ(h->list_copy().size(), 20u);
  EXPECT_EQ(files_holding(dir.path(), secret), std::vector<std::string>{});
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A clear cut short (the rows gone, the files not yet) leaves files of clips
// no row names: they go at the next start, and a clear takes every such
// file with it. Rows beyond the loaded limit still own theirs; files of
// other names are not ours.
TEST(HistoryClearedContent, FilesOfNoStoredClipGoAtStartAndWithAClear) {
  TempDir dir;
  const auto images = dir / "images";
  const std::vector<std::string> foreign = {"040.png", "43.jpg", "7.png.bak", "icon.png", "notes.txt", "x-thumb.png"};
  std::vector<std::string> owned;
  {
    auto h = open_or_fail(dir.path(), 1000);
    ASSERT_TRUE(h);
    for (int i = 0; i < 30; ++i) {
      const Clip clip = insert_clip(*h, text_clip(*h, "clip " + std::to_string(i)), {}, 1000);
      for (const char* suffix : {".png", "-thumb.png", "-link.png"}) owned.push_back(std::to_string(clip.id) + suffix);
    }
  }
  for (const std::string& name : owned) testing::write_bytes(images / name, "png");
  for (const std::string& name : foreign) testing::write_bytes(images / name, "theirs");
  const std::vector<std::string> orphans = {"40.png", "41-thumb.png", "42-link.png", "18446744073709551615.png"};
  for (const std::string& name : orphans) testing::write_bytes(images / name, "png of a cleared clip");

  std::vector<std::string> expected = owned;
  expected.insert(expected.end(), foreign.begin(), foreign.end());
  std::sort(expected.begin(), expected.end());
  {
    auto h = open_or_fail(dir.path(), 5);
    ASSERT_TRUE(h);
    ASSERT_EQ(h->list_copy().size(), 5u);
    EXPECT_EQ(names_in(images), expected) << "after the start";
  }

  // While a damaged file is kept, the files of its rows stay until a clear,
  // which takes them and the kept files with it.
  RawDb(dir / "history.sqlite").exec("DELETE FROM clips WHERE id = 7");
  for (const std::string& name : orphans) testing::write_bytes(images / name, "png of a row of the damaged file");
  for (const char* kept : {"history.sqlite.damaged-1700000000", "history.sqlite.damaged-1700000000-wal",
                           "history.sqlite.damaged-1700000000-shm", "history.sqlite.damaged-1700000000-2"})
    testing::write_bytes(dir / kept, "old clips");
  auto h = open_or_fail(dir.path(), 5);
  ASSERT_TRUE(h);
  expected.insert(expected.end(), orphans.begin(), orphans.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(images), expected) << "after a start beside a damaged file";

  // A clip of this run whose files are written but which is not stored yet.
  const std::uint64_t being_saved = h->take_id();
  // New ids never take the names of the files a kept damaged file's rows own.
  EXPECT_EQ(being_saved, 43u);
  testing::write_bytes(images / (std::to_string(being_saved) + ".png"), "png being saved");
  h->clear();
  expected = foreign;
  expected.push_back(std::to_string(being_saved) + ".png");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(images), expected) << "after the clear";
  for (const std::string& name : names_in(dir.path())) EXPECT_FALSE(name.starts_with("history.sqlite.damaged")) << name;
}

}  // namespace
}  // namespace quendaro
