#include <sys/stat.h>
#include <unistd.h>

#include "history/paths.hpp"
#include "history_fixture.hpp"

namespace quendaro {
namespace {

using testing::ids_of;
using testing::open_or_fail;
using testing::RawDb;
using testing::read_bytes;
using testing::TempDir;
using testing::text_clip;
using testing::write_bytes;

// Rows another writer could have left: the table without NOT NULL, so that
// every kind of bad value can be stored.
TEST(HistoryBadRows, ReadableRowsLoadAndUnreadableOnesStayInTheTable) {
  TempDir dir;
  {
    RawDb raw(dir / "history.sqlite");
    raw.exec(
        "CREATE TABLE clips (id INTEGER PRIMARY KEY, kind TEXT, text TEXT, rtf BLOB, html TEXT, width INTEGER, "
        "height INTEGER, byte_size INTEGER, file_paths TEXT, source_app TEXT, source_bundle TEXT, copied_at "
        "INTEGER, masked TEXT, link_title TEXT, link_image INTEGER DEFAULT 0, ocr_text TEXT, image_hash INTEGER)");
    struct Row { int id; const char* values; } rows[] = {
        // readable
        {1, "'text', 'plain', NULL, 100, '[\"/a\"]', 0"},
        {2, "'IMAGE', 'upper-case kind', NULL, 99, NULL, 0"},
        {3, "'', 'empty kind', NULL, 98, '{\"a\":1}', 0"},
        {4, "'file', 'bad paths', NULL, 97, '[\"a\", 1]', 0"},
        {5, "'file', 'not json', NULL, 96, 'not json', 0"},
        {6, "'image', 'max width', 4294967295, 95, '[]', 0"},
        // unreadable
        {10, "'text', NULL, NULL, 90, '[]', 0"},
        {11, "'text', 'text copied_at', NULL, 'soon', '[]', 0"},
        {12, "'text', 'real copied_at', NULL, 89.5, '[]', 0"},
        {13, "'text', 'negative width', -1, 88, '[]', 0"},
        {14, "'text', 'width too large', 4294967296, 87, '[]', 0"},
        {15, "'text', 'text width', 'wide', 86, '[]', 0"},
        {16, "NULL, 'null kind', NULL, 85, '[]', 0"},
        {17, "'text', 'null link_image', NULL, 84, '[]', NULL"},
        {18, "'text', X'00ff', NULL, 83, '[]', 0"},
        {19, "'text', CAST(X'61ff62' AS TEXT), NULL, 82, '[]', 0"},
        {20, "'text', 'blob paths', NULL, 81, X'5b5d', 0"},
    };
    for (const auto& row : rows) {
      raw.exec("INSERT INTO clips (id, kind, text, width, copied_at, file_paths, link_image) VALUES (" +
               std::to_string(row.id) + ", " + row.values + ")");
    }
  }
  auto h = open_or_fail(dir.path(), 1000);
  ASSERT_TRUE(h);
  EXPECT_EQ(ids_of(*h), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(h->clips[0].file_paths, std::vector<std::string>{"/a"});
  EXPECT_EQ(h->clips[1].kind, ClipKind::text);
  EXPECT_EQ(h->clips[2].kind, ClipKind::text);
  for (int i = 2; i <= 4; ++i) EXPECT_TRUE(h->clips[i].file_paths.empty()) << i;
  EXPECT_EQ(h->clips[5].kind, ClipKind::image);
  EXPECT_EQ(h->clips[5].width, 4294967295u);
  EXPECT_EQ(h->next_id.load(), 21u);

  // Storing new clips never touches the unreadable rows.
  insert_clip(*h, text_clip(*h, "new"), {}, 3);
  RawDb raw(dir / "history.sqlite");
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM clips WHERE id BETWEEN 10 AND 20"), "11");
}

// Builds a store of `rows` rows with the real schema, all in the main file.
void make_store(const std::filesystem::path& dir, int rows) {
  { ASSERT_TRUE(open_or_fail(dir, 10)); }
  RawDb raw(dir / "history.sqlite");
  raw.exec("BEGIN");
  for (int id = 0; id < rows; ++id) {
    raw.exec("INSERT INTO clips (id, kind, text, file_paths, copied_at) VALUES (" + std::to_string(id) +
             ", 'text', printf('%.*c', 200, 'x'), '[]', " + std::to_string(1000 + id) + ")");
  }
  raw.exec("COMMIT");
  raw.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  raw.exec("PRAGMA journal_mode = DELETE");
}

// Opening, storing, promoting and trimming must leave a damaged file as it is.
void use_store_and_check_file_unchanged(History& h, const std::filesystem::path& file, const std::string& before) {
  Clip added = insert_clip(h, text_clip(h, "new after damage"), {}, 5);
  EXPECT_EQ(h.clips.front().id, added.id);
  promote_clip(h, h.clips.back().id, nullptr);
  trim_history(h, 2);
  EXPECT_EQ(h.clips.size(), 2u);
  EXPECT_EQ(read_bytes(file), before);
}

TEST(HistoryDamagedFile, TruncatedFileOpensWithTheReadableRowsAndIsNeverWritten) {
  TempDir dir;
  make_store(dir.path(), 2000);
  auto file = dir / "history.sqlite";
  std::string whole = read_bytes(file);
  std::string half = whole.substr(0, whole.size() / 2);
  write_bytes(file, half);
  write_bytes(image_path(dir / "images", 2500), "png of a row that was lost");

  auto h = open_or_fail(dir.path(), 1000);
  ASSERT_TRUE(h);
  EXPECT_GT(h->clips.size(), 100u);
  EXPECT_LE(h->clips.size(), 1000u);
  for (std::size_t i = 1; i < h->clips.size(); ++i) EXPECT_GT(h->clips[i - 1].copied_at, h->clips[i].copied_at);
  // New ids pass every id that a row or a clip file may still hold.
  EXPECT_EQ(h->next_id.load(), 2501u);
  use_store_and_check_file_unchanged(*h, file, half);
  EXPECT_EQ(read_bytes(image_path(dir / "images", 2500)), "png of a row that was lost");
}

TEST(HistoryDamagedFile, FileThatIsNoDatabaseOpensEmptyAndIsKept) {
  for (std::string content : {std::string("this is not a database at all, just text"), std::string(100, 'S'),
                              std::string("SQLite format 3\0", 16) + std::string(4000, '\x7f')}) {
    TempDir dir;
    std::filesystem::create_directories(dir / "images");
    auto file = dir / "history.sqlite";
    write_bytes(file, content);
    auto h = open_or_fail(dir.path(), 1000);
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->clips.empty());
    EXPECT_EQ(h->next_id.load(), 0u);
    Clip added = insert_clip(*h, text_clip(*h, "x"), {}, 5);
    EXPECT_EQ(find_clip(*h, added.id)->text, "x");
    EXPECT_EQ(read_bytes(file), content);
  }
}

TEST(HistoryDamagedFile, GarbledDataPagesShortenTheListWithoutFailing) {
  TempDir dir;
  make_store(dir.path(), 2000);
  auto file = dir / "history.sqlite";
  std::string bytes = read_bytes(file);
  // Overwrite pages in the middle of the file, keeping the header and schema.
  for (std::size_t i = 40 * 4096; i < 60 * 4096 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
  write_bytes(file, bytes);
  auto h = open_or_fail(dir.path(), 1000);
  ASSERT_TRUE(h);
  EXPECT_LE(h->clips.size(), 1000u);
  for (std::size_t i = 1; i < h->clips.size(); ++i) EXPECT_GT(h->clips[i - 1].copied_at, h->clips[i].copied_at);
  Clip added = insert_clip(*h, text_clip(*h, "still works"), {}, 1000);
  EXPECT_EQ(h->clips.front().id, added.id);
  EXPECT_GE(added.id, h->clips.size() > 1 ? h->clips[1].id + 1 : 0);
}

}  // namespace
}  // namespace quendaro
