/*
 * Tests the on-disk clip history. Opening makes private folders and a WAL SQLite file with a fixed
 * schema and a 5 s busy timeout. Clips come back from the table bit for bit, and a load takes the
 * newest rows up to a limit while next_id covers the whole table. Inserts trim the oldest clips
 * together with their image files, and promote, remove and enrichment change the list and the row
 * together. Each test works in a fresh TempDir through the History handle, then checks the table
 * with RawDb.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "history/paths.hpp"
#include "history_fixture.hpp"

namespace quendaro {
namespace {

using testing::ids_of;
using testing::open_or_fail;
using testing::RawDb;
using testing::TempDir;
using testing::text_clip;
using testing::write_bytes;

// Masks to the permission bits only, so a folder compares as 0700 and the file-type bits of
// st_mode do not matter.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(HistoryStore, NewStoreCreatesPrivateDataFolderSchemaAndWal) {
  TempDir dir;
  // With umask 022, a directory made with the default mode would get 0755, so the 0700 checks
  // below show that the store sets the modes itself.
  mode_t old_mask = ::umask(022);
  auto data = dir / "share" / "app.quendaro";
  auto h = open_or_fail(data, 1000);
  ::umask(old_mask);
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->list_copy().empty());
  EXPECT_EQ(h->next_id(), 0u);
  // The parent "share" did not exist before, and it is also created 0700.
  EXPECT_EQ(mode_of(dir / "share"), 0700u);
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(h->images_dir), 0700u);
  EXPECT_EQ(mode_of(h->icons_dir), 0700u);
  EXPECT_EQ(h->images_dir, data / "images");
  EXPECT_EQ(h->icons_dir, data / "icons");

  // Multi-thread mode (History serialises every use itself), 5 s busy timeout.
  EXPECT_EQ(sqlite3_db_mutex(HistoryTestAccess::db(*h)), nullptr);
  // The statement runs on the History's own connection, so the 5000 ms read back is the timeout
  // that History itself uses.
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(HistoryTestAccess::db(*h), "PRAGMA busy_timeout", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 5000);
  sqlite3_finalize(stmt);

  // RawDb opens the file separately, so these checks see what is stored on disk and not the
  // in-memory list.
  RawDb raw(data / "history.sqlite");
  EXPECT_EQ(raw.scalar("PRAGMA journal_mode"), "wal");
  // Compares the exact schema text, so any column change must also change this string.
  EXPECT_EQ(raw.scalar("SELECT sql FROM sqlite_master WHERE name = 'clips'"),
            "CREATE TABLE clips (id INTEGER PRIMARY KEY, kind TEXT NOT NULL, text TEXT NOT NULL, rtf BLOB, "
            "html TEXT, width INTEGER, height INTEGER, byte_size INTEGER, file_paths TEXT, source_app TEXT, "
            "source_bundle TEXT, copied_at INTEGER NOT NULL, masked TEXT, link_title TEXT, link_image INTEGER "
            "NOT NULL DEFAULT 0, ocr_text TEXT, image_hash INTEGER)");
  EXPECT_EQ(raw.scalar("SELECT sql FROM sqlite_master WHERE name = 'clips_copied_at'"),
            "CREATE INDEX clips_copied_at ON clips(copied_at DESC)");
}

// The folder exists before the open, so it keeps 0751: only folders the store creates are set to
// 0700.
TEST(HistoryStore, ExistingDataFolderKeepsItsMode) {
  TempDir dir;
  std::filesystem::create_directory(dir / "data");
  std::filesystem::permissions(dir / "data", std::filesystem::perms(0751));
  ASSERT_TRUE(open_or_fail(dir / "data", 10));
  EXPECT_EQ(mode_of(dir / "data"), 0751u);
}

// "file" is a regular file, so nothing can be created under it, and open_history reports this as
// an error value with a message.
TEST(HistoryStore, UncreatableDataFolderIsAnError) {
  TempDir dir;
  write_bytes(dir / "file", "x");
  auto opened = open_history(dir / "file" / "data", 10);
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().empty());
}

// A FIFO in the store's place would hold the open for ever: it is refused
// by name. Run in a child with a time bound, so a hang fails the test.
TEST(HistoryStore, StoreFileThatIsNotARegularFileIsRefusedByName) {
  TempDir dir;
  const auto store = dir / "history.sqlite";
  ASSERT_EQ(::mkfifo(store.c_str(), 0600), 0);
  // The open runs in a child process: if it blocks on the FIFO, alarm(20) kills the child with
  // SIGALRM, WIFEXITED is then false, and the test fails instead of hanging.
  pid_t child = ::fork();
  if (child == 0) {
    ::alarm(20);
    // The child exits 0 only if the open fails with exactly this message; _exit skips the atexit
    // handlers and the stdio flush inherited from the parent.
    auto opened = open_history(dir.path(), 10);
    ::_exit(!opened && opened.error() == store.string() + " is not a regular file" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The values sit at the edges of the range, so a signed or unsigned mix-up on the way to SQLite
// would change them after the reopen.
TEST(HistoryStore, EveryFieldSurvivesAReopenWithTheSameBits) {
  TempDir dir;
  Clip image, file, text;
  {
    auto h = open_or_fail(dir.path(), 100);
    image.id = h->take_id();
    image.kind = ClipKind::image;
    image.text = "Image (2×1)";
    image.width = 4294967295u;
    image.height = 0;
    // 2^63 + 5 is beyond the int64 range, yet it must compare equal after the reopen.
    image.byte_size = (std::uint64_t{1} << 63) + 5;
    // The quote and the backslash test the escaping in the JSON text that file_paths is stored as.
    image.file_paths = {"/tmp/a \"b\"\\c.png"};
    image.source_app = "Firefox";
    image.source_bundle = "firefox";
    image.ocr_text = "hello";
    image.image_hash = 0xFEDCBA9876543210ull;
    image = insert_clip(*h, image, {}, 100);

    file.id = h->take_id();
    file.kind = ClipKind::file;
    file.text = "a.txt\nb.txt";
    file.file_paths = {"/x/a.txt", "/x/b.txt"};
    file = insert_clip(*h, file, {}, 100);

    text = text_clip(*h, "hi <b>there</b> é");
    text.masked = "••••••••";
    text.link_title = "Title";
    text.link_image = true;
    // The RichData has no first field and has HTML as its second; insert sets rich from it, and
    // read_clip_html returns the stored HTML.
    text = insert_clip(*h, text, RichData{std::nullopt, "<b>there</b>"}, 100);
    EXPECT_TRUE(text.rich);
    EXPECT_FALSE(image.rich);
    EXPECT_EQ(read_clip_html(*h, text.id), "<b>there</b>");
    EXPECT_EQ(read_clip_html(*h, image.id), std::nullopt);
    // An unknown id gives nullopt, not an error.
    EXPECT_EQ(read_clip_html(*h, 999), std::nullopt);
  }
  RawDb raw(dir / "history.sqlite");
  // SQLite INTEGER is signed 64-bit, so a hash with its top bit set is stored as its int64
  // two's-complement value.
  EXPECT_EQ(raw.scalar("SELECT image_hash FROM clips WHERE id = 0"),
            std::to_string(static_cast<std::int64_t>(0xFEDCBA9876543210ull)));
  EXPECT_EQ(raw.scalar("SELECT file_paths FROM clips WHERE id = 1"), R"(["/x/a.txt","/x/b.txt"])");
  EXPECT_EQ(raw.scalar("SELECT kind FROM clips WHERE id = 0"), "image");
  EXPECT_EQ(raw.scalar("SELECT link_image FROM clips WHERE id = 2"), "1");

  auto h = open_or_fail(dir.path(), 100);
  const auto loaded = h->list_copy();
  ASSERT_EQ(loaded.size(), 3u);
  // The list is newest first, so it holds ids 2, 1, 0, and next_id is one past the largest id.
  EXPECT_EQ(loaded[0], text);
  EXPECT_EQ(loaded[1], file);
  EXPECT_EQ(loaded[2], image);
  EXPECT_EQ(h->next_id(), 3u);
}

TEST(HistoryStore, TextsEnterTheStoreAsValidUtf8) {
  TempDir dir;
  auto h = open_or_fail(dir.path(), 100);
  Clip clip = text_clip(*h,
                        "a\xff"
                        "b");
  clip.file_paths = {"/x/\xC3"};
  clip.source_app = "\xE2\x82";
  Clip stored = insert_clip(*h, clip, {}, 100);
  EXPECT_EQ(stored.text, "a\uFFFDb");
  EXPECT_EQ(stored.file_paths[0], "/x/\uFFFD");
  EXPECT_EQ(stored.source_app, "\uFFFD");
  // Enrichment goes through the same UTF-8 repair as insert.
  update_clip_enrichment(*h, stored.id, [](Clip& c) { c.ocr_text = "\xC0words"; });
  EXPECT_EQ(find_clip(*h, stored.id)->ocr_text, "\uFFFDwords");
}

TEST(HistoryStore, CopyTimesStrictlyIncreaseEvenWhenTheClockIsBehind) {
  TempDir dir;
  auto h = open_or_fail(dir.path(), 100);
  // Taken in milliseconds since the epoch before any insert, so the first copied_at cannot be
  // below it.
  auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  Clip first = insert_clip(*h, text_clip(*h, "a"), {}, 100);
  EXPECT_GE(first.copied_at, now);
  Clip second = insert_clip(*h, text_clip(*h, "b"), {}, 100);
  EXPECT_GT(second.copied_at, first.copied_at);

  // A front clip from the future: the next one still lands just above it.
  HistoryTestAccess::set_front_copied_at(*h, now + 10'000'000);
  // The front clip is set to now + 10,000,000, so the new clip gets front + 1 = now + 10,000,001
  // instead of the clock time.
  Clip third = insert_clip(*h, text_clip(*h, "c"), {}, 100);
  EXPECT_EQ(third.copied_at, now + 10'000'001);
}

TEST(HistoryStore, LoadTakesNewestRowsButNextIdCoversTheWholeTable) {
  TempDir dir;
  { ASSERT_TRUE(open_or_fail(dir.path(), 10)); }
  {
    RawDb raw(dir / "history.sqlite");
    raw.exec("BEGIN");
    // Inserts 42 rows with ids 0..41 in one transaction.
    for (int id = 0; id <= 41; ++id) {
      // id 41 is the oldest row, so the newest five do not include it.
      int copied_at = id == 41 ? 1 : 1000 + id;
      raw.exec("INSERT INTO clips (id, kind, text, copied_at) VALUES (" + std::to_string(id) + ", 'text', 't', " +
               std::to_string(copied_at) + ")");
    }
    raw.exec("COMMIT");
  }
  // Limit 5 loads by copied_at, newest first, giving 40..36. Id 41 is left out as the oldest, yet
  // next_id is 42, one past the largest id in the table.
  auto h = open_or_fail(dir.path(), 5);
  EXPECT_EQ(ids_of(*h), (std::vector<std::uint64_t>{40, 39, 38, 37, 36}));
  EXPECT_EQ(h->next_id(), 42u);
  h.reset();

  // A limit of 2^63 or more binds as a negative LIMIT: every row loads.
  h = open_or_fail(dir.path(), std::uint64_t{1} << 63);
  EXPECT_EQ(h->list_copy().size(), 42u);
  h.reset();
  // Limit 0 loads nothing and leaves the rows in place.
  h = open_or_fail(dir.path(), 0);
  EXPECT_TRUE(h->list_copy().empty());
  // Loading with limit 0 deletes no rows.
  EXPECT_EQ(RawDb(dir / "history.sqlite").scalar("SELECT COUNT(*) FROM clips"), "42");
}

// Writes a full image, a thumbnail and a link image for the id, so the tests can check that
// removal clears all three.
void touch_clip_files(History& h, std::uint64_t id) {
  write_bytes(image_path(h.images_dir, id), "png");
  write_bytes(thumbnail_path(h.images_dir, id), "png");
  write_bytes(link_image_path(h.images_dir, id), "png");
}

TEST(HistoryStore, InsertTrimsOldestClipsWithTheirRowsAndFiles) {
  TempDir dir;
  auto h = open_or_fail(dir.path(), 100);
  for (int i = 0; i < 5; ++i) {
    Clip clip = insert_clip(*h, text_clip(*h, "t" + std::to_string(i)), {}, 100);
    touch_clip_files(*h, clip.id);
  }
  // Six clips, ids 0..5, under limit 3: the three oldest go, and 5, 4, 3 stay.
  insert_clip(*h, text_clip(*h, "new"), {}, 3);
  EXPECT_EQ(ids_of(*h), (std::vector<std::uint64_t>{5, 4, 3}));
  RawDb raw(dir / "history.sqlite");
  EXPECT_EQ(raw.scalar("SELECT group_concat(id) FROM (SELECT id FROM clips ORDER BY id)"), "3,4,5");
  for (std::uint64_t id : {0, 1, 2}) {
    EXPECT_FALSE(std::filesystem::exists(image_path(h->images_dir, id)));
    EXPECT_FALSE(std::filesystem::exists(thumbnail_path(h->images_dir, id)));
    EXPECT_FALSE(std::filesystem::exists(link_image_path(h->images_dir, id)));
  }
  // Clip 3 survives the trim, and so do its files.
  EXPECT_TRUE(std::filesystem::exists(link_image_path(h->images_dir, 3)));

  // Limit 0: the new clip goes again at once, row and files.
  Clip gone = insert_clip(*h, text_clip(*h, "gone"), {}, 0);
  // With limit 0, the clip is trimmed right after it is inserted.
  EXPECT_TRUE(h->list_copy().empty());
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM clips WHERE id = " + std::to_string(gone.id)), "0");
}

TEST(HistoryStore, DeleteRemovesTextClipLinkImageAndToleratesMissingFiles) {
  TempDir dir;
  auto h = open_or_fail(dir.path(), 100);
  Clip a = insert_clip(*h, text_clip(*h, "https://a"), {}, 100);
  Clip b = insert_clip(*h, text_clip(*h, "b"), {}, 100);
  write_bytes(link_image_path(h->images_dir, a.id), "png");
  // Only a link image file exists for a, so removal does not need the image or thumbnail files; a
  // second remove of the same id returns false.
  EXPECT_TRUE(h->remove(a.id));
  EXPECT_FALSE(h->remove(a.id));
  EXPECT_EQ(ids_of(*h), std::vector<std::uint64_t>{b.id});
  EXPECT_FALSE(std::filesystem::exists(link_image_path(h->images_dir, a.id)));
  EXPECT_EQ(RawDb(dir / "history.sqlite").scalar("SELECT group_concat(id) FROM clips"), std::to_string(b.id));
}

TEST(HistoryStore, PromoteMovesClipAboveTheFrontAndAlwaysSendsTheHistory) {
  TempDir dir;
  auto h = open_or_fail(dir.path(), 100);
  Clip a = insert_clip(*h, text_clip(*h, "a"), {}, 100);
  Clip b = insert_clip(*h, text_clip(*h, "b"), {}, 100);
  // Moves the front clip b 5,000,000 ms ahead, so promoting a must go above that rather than to
  // now.
  HistoryTestAccess::set_front_copied_at(*h, b.copied_at + 5'000'000);  // b is far in the future
  std::vector<std::string> events;
  EmitFn emit = [&](std::string_view name, std::string payload) {
    events.push_back(std::string(name) + " " + payload.substr(0, 8));
  };
  // Promoting a puts it at b's time + 1, that is b.copied_at + 5,000,001.
  promote_clip(*h, a.id, emit);
  EXPECT_EQ(ids_of(*h), (std::vector<std::uint64_t>{a.id, b.id}));
  Clip front = *find_clip(*h, a.id);
  EXPECT_EQ(front.copied_at, b.copied_at + 5'000'001);
  EXPECT_EQ(RawDb(dir / "history.sqlite").scalar("SELECT copied_at FROM clips WHERE id = 0"),
            std::to_string(front.copied_at));

  // Promoting the front clip: just above the second one (or now).
  promote_clip(*h, a.id, emit);
  // The front clip goes just above the second, which is still b at b.copied_at + 5,000,000, so its
  // time stays the same.
  EXPECT_EQ(find_clip(*h, a.id)->copied_at, b.copied_at + 5'000'001);

  // An unknown id changes nothing but still emits: three promotes give three events, and the
  // payload begins with the list, which starts with a (id 0).
  promote_clip(*h, 999, emit);
  EXPECT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2], "clipboard-updated [{\"id\":0");
  EXPECT_FALSE(find_clip(*h, 999));
}

TEST(HistoryStore, EnrichmentUpdatesListAndRowOnlyForClipsStillInTheList) {
  TempDir dir;
  auto h = open_or_fail(dir.path(), 100);
  Clip a = insert_clip(*h, text_clip(*h, "https://example.com"), {}, 100);
  update_clip_enrichment(*h, a.id, [](Clip& c) {
    c.link_title = "Example";
    c.link_image = true;
  });
  update_clip_enrichment(*h, a.id, [](Clip& c) { c.ocr_text = "words"; });
  // Id 77 is not in the list, so this update is dropped and no row changes.
  update_clip_enrichment(*h, 77, [](Clip& c) { c.ocr_text = "never"; });
  Clip found = *find_clip(*h, a.id);
  EXPECT_EQ(found.link_title, "Example");
  EXPECT_TRUE(found.link_image);
  EXPECT_EQ(found.ocr_text, "words");
  RawDb raw(dir / "history.sqlite");
  // The single row holds both updates, merged in the table.
  EXPECT_EQ(raw.scalar("SELECT link_title || '|' || link_image || '|' || ocr_text FROM clips"), "Example|1|words");
}

// Several threads storing while others read: ids stay unique, copy times
// strictly decrease down the list, the limit holds, and the table matches.
TEST(HistoryStore, ConcurrentStoresKeepTheListConsistent) {
  TempDir dir;
  auto h = open_or_fail(dir.path(), 40);
  std::atomic<bool> stop{false};
  // On every snapshot the reader asserts that copy times strictly decrease while the writers run;
  // an ASSERT failure here only leaves the lambda.
  std::thread reader([&] {
    while (!stop) {
      auto clips = find_clip(*h, 3);
      (void)clips;
      const auto list = h->list_copy();
      for (std::size_t i = 1; i < list.size(); ++i) ASSERT_GT(list[i - 1].copied_at, list[i].copied_at);
    }
  });
  std::vector<std::thread> writers;
  // 4 writers × 25 inserts = 100 ids in all, which is why next_id ends at 100; every fifth clip is
  // also promoted.
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        Clip clip = insert_clip(
            *h, text_clip(*h, std::string("t").append(std::to_string(t)).append("-").append(std::to_string(i))), {},
            40);
        if (i % 5 == 0) promote_clip(*h, clip.id, nullptr);
      }
    });
  }
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();
  EXPECT_EQ(h->list_copy().size(), 40u);
  EXPECT_EQ(h->next_id(), 100u);
  auto ids = ids_of(*h);
  std::sort(ids.begin(), ids.end());
  // With the ids sorted, adjacent_find returning end means no id appears twice.
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(RawDb(dir / "history.sqlite").scalar("SELECT COUNT(*) FROM clips"), "40");
}

TEST(HistoryPaths, IconFileNameKeepsOnlySafeCharacters) {
  TempDir dir;
  auto h = open_or_fail(dir.path(), 1);
  EXPECT_EQ(app_icon_path(*h, "firefox"), h->icons_dir / "firefox.png");
  // Slashes are dropped and dots are kept, so the name stays inside icons_dir.
  EXPECT_EQ(app_icon_path(*h, "../../etc/passwd"), h->icons_dir / "....etcpasswd.png");
  EXPECT_EQ(app_icon_path(*h, "gnome%20terminal"), h->icons_dir / "gnome20terminal.png");
  // Every non-ASCII character is removed, which leaves only the extension.
  EXPECT_EQ(app_icon_path(*h, "日本"), h->icons_dir / ".png");
  EXPECT_EQ(full_image_path(7, ClipKind::image, *h), h->images_dir / "7.png");
  // Only image clips have a full image path.
  EXPECT_EQ(full_image_path(7, ClipKind::text, *h), std::nullopt);
  EXPECT_EQ(thumbnail_path(h->images_dir, 7), h->images_dir / "7-thumb.png");
}

}  // namespace
}  // namespace quendaro
