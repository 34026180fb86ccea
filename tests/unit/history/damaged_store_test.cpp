#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "history/page_rows.hpp"
#include "history/paths.hpp"
#include "history_fixture.hpp"
#include "support/damage_shapes.hpp"

namespace quendaro {
namespace {

using testing::damage_shapes;
using testing::DamageShape;
using testing::ids_of;
using testing::kShapeClips;
using testing::kShapePage;
using testing::make_shape_store;
using testing::open_or_fail;
using testing::own_text;
using testing::RawDb;
using testing::read_bytes;
using testing::ShapeStore;
using testing::StoreFiles;
using testing::TempDir;
using testing::text_clip;
using testing::write_bytes;
using testing::write_store_files;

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
    struct Row {
      int id;
      const char* values;
    } rows[] = {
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
  EXPECT_EQ(h->list_copy()[0].file_paths, std::vector<std::string>{"/a"});
  EXPECT_EQ(h->list_copy()[1].kind, ClipKind::text);
  EXPECT_EQ(h->list_copy()[2].kind, ClipKind::text);
  for (int i = 2; i <= 4; ++i) EXPECT_TRUE(h->list_copy()[i].file_paths.empty()) << i;
  EXPECT_EQ(h->list_copy()[5].kind, ClipKind::image);
  EXPECT_EQ(h->list_copy()[5].width, 4294967295u);
  EXPECT_EQ(h->next_id(), 21u);

  // Storing new clips never touches the unreadable rows.
  insert_clip(*h, text_clip(*h, "new"), {}, 3);
  RawDb raw(dir / "history.sqlite");
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM clips WHERE id BETWEEN 10 AND 20"), "11");
}

// Builds a store of `rows` rows with the real schema, all in the main file.
// Texts of about a kilobyte (three rows to a page) make a table deep enough
// to have inner pages below its root.
void make_store(const std::filesystem::path& dir, int rows, int text_length = 200) {
  { ASSERT_TRUE(open_or_fail(dir, 10)); }
  RawDb raw(dir / "history.sqlite");
  raw.exec("BEGIN");
  for (int id = 0; id < rows; ++id) {
    raw.exec("INSERT INTO clips (id, kind, text, html, file_paths, copied_at) VALUES (" + std::to_string(id) +
             ", 'text', printf('row %d %.*c', " + std::to_string(id) + ", " + std::to_string(text_length) +
             ", 'x'), '<b>" + std::to_string(id) + "</b>', '[]', " + std::to_string(1000 + id) + ")");
  }
  raw.exec("COMMIT");
  raw.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  raw.exec("PRAGMA journal_mode = DELETE");
}

std::vector<std::filesystem::path> kept_files(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> kept;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with("history.sqlite.damaged-")) kept.push_back(entry.path());
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

struct Damage {
  const char* name;
  std::function<std::string(const std::string& whole)> damage;  // whole store file -> damaged bytes
  bool rows_survive;                                            // some rows can still be read
};

std::string garbled_middle(std::string bytes) {
  // Pages in the middle of the file, keeping the header and schema.
  for (std::size_t i = 40 * 4096; i < 60 * 4096 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
  return bytes;
}

// The page of an old row, which a load of the newest thousand never reads:
// only the page check finds it.
std::string garbled_old_rows_page(std::string bytes) {
  const std::size_t at = bytes.find("row 100 x");
  if (at == std::string::npos) return bytes;
  const std::size_t page = at / 4096 * 4096;
  for (std::size_t i = page; i < page + 4096 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
  return bytes;
}

const Damage kDamages[] = {
    {"text", [](const std::string&) { return std::string("this is not a database at all, just text"); }, false},
    {"one letter", [](const std::string&) { return std::string(100, 'S'); }, false},
    {"header then garbage",
     [](const std::string&) { return std::string("SQLite format 3\0", 16) + std::string(4000, '\x7f'); }, false},
    {"truncated", [](const std::string& whole) { return whole.substr(0, whole.size() / 2); }, true},
    {"damaged pages in the middle", garbled_middle, true},
    {"a damaged page of rows beyond the loaded limit", garbled_old_rows_page, true},
};

// A damaged file is kept as it was under a name with the time, a new store
// takes the rows that can still be read, and from then on new clips, deletes
// and clears reach the file again.
TEST(HistoryDamagedFile, IsKeptAndANewStoreTakesTheReadableRows) {
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    TempDir dir;
    make_store(dir.path(), 2000);
    const auto file = dir / "history.sqlite";
    const std::string damaged = d.damage(read_bytes(file));
    write_bytes(file, damaged);
    write_bytes(image_path(dir / "images", 2500), "png of a row that was lost");

    const auto before = static_cast<std::uint64_t>(::time(nullptr));
    std::uint64_t added_id = 0;
    std::optional<std::uint64_t> deleted_id;
    std::size_t loaded = 0;
    {
      auto h = open_or_fail(dir.path(), 1000);
      ASSERT_TRUE(h);
      const auto kept = kept_files(dir.path());
      ASSERT_EQ(kept.size(), 1u);
      const std::string name = kept[0].filename().string();
      const auto stamp = std::stoull(name.substr(std::string("history.sqlite.damaged-").size()));
      EXPECT_GE(stamp, before);
      EXPECT_LE(stamp, static_cast<std::uint64_t>(::time(nullptr)));
      EXPECT_EQ(read_bytes(kept[0]), damaged);

      const auto notices = h->take_open_notices();
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_NE(notices[0].find(kept[0].string()), std::string::npos) << notices[0];
      EXPECT_TRUE(h->take_open_notices().empty());

      const auto list = h->list_copy();
      loaded = list.size();
      EXPECT_LE(loaded, 1000u);
      if (d.rows_survive) {
        EXPECT_GT(loaded, 100u);
      } else {
        EXPECT_EQ(loaded, 0u);
      }
      for (std::size_t i = 1; i < list.size(); ++i) EXPECT_GT(list[i - 1].copied_at, list[i].copied_at);
      // Rows come over whole, rich data included (a row cut by the end of a
      // truncated file may read as zeros past the cut).
      std::size_t whole_rows = 0;
      for (const Clip& clip : list) {
        EXPECT_TRUE(clip.text.starts_with("row " + std::to_string(clip.id) + " ")) << clip.text;
        if (read_clip_html(*h, clip.id) == "<b>" + std::to_string(clip.id) + "</b>") ++whole_rows;
      }
      EXPECT_GE(whole_rows + 1, list.size());
      // New ids pass every id that a row or a clip file may still hold.
      EXPECT_GE(h->next_id(), 2501u);

      added_id = insert_clip(*h, text_clip(*h, "new after damage"), {}, 1000).id;
      if (!list.empty()) {
        deleted_id = list[list.size() / 2].id;
        EXPECT_TRUE(h->remove(*deleted_id));
      }
    }
    EXPECT_EQ(read_bytes(image_path(dir / "images", 2500)), "png of a row that was lost");
    EXPECT_EQ(RawDb(file).scalar("PRAGMA quick_check"), "ok");

    {
      auto h = open_or_fail(dir.path(), 1000);
      ASSERT_TRUE(h);
      EXPECT_TRUE(h->take_open_notices().empty());
      EXPECT_EQ(kept_files(dir.path()).size(), 1u);
      ASSERT_TRUE(find_clip(*h, added_id));
      EXPECT_EQ(find_clip(*h, added_id)->text, "new after damage");
      EXPECT_EQ(ids_of(*h).front(), added_id);
      if (deleted_id) {
        EXPECT_FALSE(find_clip(*h, *deleted_id));
      }
      EXPECT_EQ(h->list_copy().size(), std::min<std::size_t>(loaded + 1 - (deleted_id ? 1 : 0), 1000));
      h->clear();
    }
    auto h = open_or_fail(dir.path(), 1000);
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->list_copy().empty());
    EXPECT_EQ(RawDb(file).scalar("SELECT COUNT(*) FROM clips"), "0");
  }
}

// Reading past the damage: rows stored after a damaged stretch of pages are
// found too, not only those before it.
TEST(HistoryDamagedFile, RowsAfterADamagedStretchAreKept) {
  TempDir dir;
  make_store(dir.path(), 2000);
  const auto file = dir / "history.sqlite";
  write_bytes(file, garbled_middle(read_bytes(file)));
  auto h = open_or_fail(dir.path(), 10000);
  ASSERT_TRUE(h);
  RawDb raw(file);
  EXPECT_EQ(raw.scalar("SELECT MAX(id) FROM clips"), "1999");
  EXPECT_EQ(raw.scalar("SELECT MIN(id) FROM clips"), "0");
  const int rows = std::stoi(raw.scalar("SELECT COUNT(*) FROM clips"));
  EXPECT_GT(rows, 1000);
  EXPECT_LT(rows, 2000);
  EXPECT_EQ(h->list_copy().size(), static_cast<std::size_t>(rows));
}

// A damaged store in WAL mode: the log and shared-memory files go with the
// kept file, so the rows only the log holds stay readable there.
TEST(HistoryDamagedFile, LogFilesMoveWithTheKeptFile) {
  TempDir dir;
  const auto file = dir / "history.sqlite";
  write_bytes(file, std::string(100, 'S'));
  write_bytes(dir / "history.sqlite-wal", "log of the damaged file");
  write_bytes(dir / "history.sqlite-shm", std::string(32768, '\0'));
  auto h = open_or_fail(dir.path(), 100);
  ASSERT_TRUE(h);
  const auto kept = kept_files(dir.path());
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(read_bytes(kept[0]), std::string(100, 'S'));
  EXPECT_EQ(kept[1].string(), kept[0].string() + "-shm");
  EXPECT_EQ(kept[2].string(), kept[0].string() + "-wal");
  EXPECT_EQ(read_bytes(kept[2]), "log of the damaged file");
}

struct TablePage {
  std::uint64_t page = 0;
  int rows = 0;  // rows held by this page and the pages below it
};

// A page of the clips table by its place in the tree, found through
// SQLite's page statistics.
TablePage table_page(const std::filesystem::path& file, const std::string& where) {
  RawDb raw(file);
  TablePage found;
  found.page = std::stoull(
      raw.scalar("SELECT pageno FROM dbstat WHERE name = 'clips' AND " + where + " ORDER BY pageno LIMIT 1"));
  const std::string path = raw.scalar("SELECT path FROM dbstat WHERE pageno = " + std::to_string(found.page));
  found.rows =
      std::stoi(raw.scalar("SELECT COALESCE(SUM(ncell), 0) FROM dbstat WHERE name = 'clips' AND "
                           "pagetype = 'leaf' AND path LIKE '" +
                           path + "%'"));
  return found;
}

void overwrite_page(const std::filesystem::path& file, std::uint64_t page) {
  std::string bytes = read_bytes(file);
  std::mt19937 random(static_cast<std::uint32_t>(page));
  for (std::size_t i = (page - 1) * 4096; i < page * 4096; ++i) bytes[i] = static_cast<char>(random());
  write_bytes(file, bytes);
}

// Random bytes over one page of the table lose the rows of that page only:
// where the tree cannot be walked from its root, the rows are read from the
// leaf pages themselves.
TEST(HistoryDamagedFile, ADamagedPageLosesOnlyItsOwnRows) {
  struct Case {
    const char* name;
    const char* page;  // which page, as a dbstat condition
    bool loses_its_rows;
  } cases[] = {
      {"root", "path = '/'", false},
      {"inner page", "pagetype = 'internal' AND path != '/'", false},
      {"leaf", "pagetype = 'leaf'", true},
  };
  constexpr int kRows = 3000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_store(dir.path(), kRows, 1200);
    const auto file = dir / "history.sqlite";
    const TablePage damaged = table_page(file, c.page);
    ASSERT_GT(damaged.rows, 0);
    if (std::string(c.name) == "inner page") {
      ASSERT_LT(damaged.rows, kRows);
    }
    overwrite_page(file, damaged.page);

    auto h = open_or_fail(dir.path(), 10000);
    ASSERT_TRUE(h);
    const int expected = c.loses_its_rows ? kRows - damaged.rows : kRows;
    const auto notices = h->take_open_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("holds the " + std::to_string(expected) + " clips"), std::string::npos) << notices[0];
    const auto list = h->list_copy();
    EXPECT_EQ(list.size(), static_cast<std::size_t>(expected));
    for (const Clip& clip : list) {
      ASSERT_TRUE(clip.text.starts_with("row " + std::to_string(clip.id) + " xxx")) << clip.text.substr(0, 40);
      ASSERT_EQ(clip.text.size(), ("row " + std::to_string(clip.id) + " ").size() + 1200);
      ASSERT_EQ(clip.copied_at, 1000 + clip.id);
      ASSERT_EQ(read_clip_html(*h, clip.id), "<b>" + std::to_string(clip.id) + "</b>");
    }
    EXPECT_EQ(RawDb(file).scalar("PRAGMA quick_check"), "ok");
  }
}

// The rows are read as SQLite would read the kept file: with the committed
// pages of its log over the file's, and without the free pages, so clips
// deleted before the damage stay deleted.
TEST(HistoryDamagedFile, PageReadingTakesTheLogAndSkipsFreePages) {
  TempDir dir;
  make_store(dir.path(), 3000, 1200);
  const auto file = dir / "history.sqlite";
  const auto root = std::stoull(RawDb(file).scalar("SELECT rootpage FROM sqlite_master WHERE name = 'clips'"));
  {
    RawDb raw(file);
    raw.exec("PRAGMA journal_mode = WAL");
    raw.exec("PRAGMA secure_delete = OFF");
    raw.exec("DELETE FROM clips WHERE id BETWEEN 1000 AND 1999");  // frees pages, in the file
    raw.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    raw.exec("DELETE FROM clips WHERE id BETWEEN 100 AND 199");  // only in the log
    sqlite3_db_config(raw.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
  ASSERT_GT(std::filesystem::file_size(dir / "history.sqlite-wal"), 0u);
  overwrite_page(file, root);

  auto h = open_or_fail(dir.path(), 10000);
  ASSERT_TRUE(h);
  const auto notices = h->take_open_notices();
  ASSERT_EQ(notices.size(), 1u);
  std::vector<std::uint64_t> expected;
  for (std::uint64_t id = 2999;; --id) {
    if (id < 100 || (id > 199 && id < 1000) || id > 1999) expected.push_back(id);
    if (id == 0) break;
  }
  EXPECT_EQ(ids_of(*h), expected);
}

// A row of a store as SQLite reads it: the values a test store sets.
struct StoredRow {
  std::string kind, text, html, file_paths;
  std::int64_t copied_at = 0;
  bool operator==(const StoredRow&) const = default;
};

// Every row of the store in `dir` by id.
std::map<std::int64_t, StoredRow> stored_rows(const std::filesystem::path& dir) {
  RawDb raw(dir / "history.sqlite");
  std::map<std::int64_t, StoredRow> rows;
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(raw.get(), "SELECT id, kind, text, html, file_paths, copied_at FROM clips", -1, &query, nullptr);
  while (sqlite3_step(query) == SQLITE_ROW) {
    auto column = [&](int i) {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(query, i));
      return std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(query, i)));
    };
    rows[sqlite3_column_int64(query, 0)] =
        StoredRow{column(1), column(2), column(3), column(4), sqlite3_column_int64(query, 5)};
  }
  sqlite3_finalize(query);
  return rows;
}

constexpr std::size_t kPage = kShapePage;

// The table's first leaf page in the order a walk meets it.
std::uint64_t first_leaf_in_tree_order(const std::filesystem::path& file) {
  return std::stoull(
      RawDb(file).scalar("SELECT pageno FROM dbstat WHERE name = 'clips' AND pagetype = 'leaf' ORDER BY path LIMIT 1"));
}

class HistoryDamageShapes : public ::testing::TestWithParam<DamageShape> {};

// Whatever the damage, the start ends, keeps the damaged files as they were,
// and the new store holds only rows that are whole and their own.
TEST_P(HistoryDamageShapes, AStartKeepsTheReadableRowsAndEveryRowIsItsOwn) {
  const DamageShape& shape = GetParam();
  TempDir made;
  const ShapeStore store = make_shape_store(made.path(), shape.logged);
  ASSERT_EQ(store.files.at("history.sqlite").size() % kPage, 0u);
  ASSERT_EQ(store.files.at("history.sqlite")[(store.root - 1) * kPage], 0x05) << "the table's root is an inner page";

  TempDir dir;
  StoreFiles damaged = store.files;
  shape.damage(store, damaged);
  write_store_files(dir.path(), damaged);

  // No bound on the time: a start that never ends meets the test's timeout.
  auto h = open_or_fail(dir.path(), 10000);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->take_open_notices().size(), 1u);
  std::size_t kept_stores = 0;
  for (const auto& path : kept_files(dir.path())) {
    const std::string name = path.filename().string();
    if (name.ends_with("-wal")) {
      EXPECT_TRUE(read_bytes(path) == damaged.at("history.sqlite-wal")) << "the damaged log is kept as it was";
    } else if (!name.ends_with("-shm")) {
      ++kept_stores;
      EXPECT_TRUE(read_bytes(path) == damaged.at("history.sqlite")) << "the damaged file is kept as it was";
    }
  }
  EXPECT_EQ(kept_stores, 1u);

  const auto rows = stored_rows(dir.path());
  EXPECT_GE(rows.size(), shape.at_least(store));
  EXPECT_EQ(h->list_copy().size(), rows.size());
  std::size_t foreign = 0;
  for (const auto& [id, row] : rows) {
    const StoredRow own{"text", own_text(static_cast<std::uint64_t>(id)), "<b>" + std::to_string(id) + "</b>", "[]",
                        1000 + id};
    if (id < 0 || id >= kShapeClips || !(row == own)) {
      if (++foreign <= 3)
        ADD_FAILURE() << "row " << id << " holds values not its own: " << row.text.substr(0, 60) << ", "
                      << row.copied_at;
    }
  }
  EXPECT_EQ(foreign, 0u);
  EXPECT_EQ(RawDb(dir / "history.sqlite").scalar("PRAGMA quick_check"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Shapes, HistoryDamageShapes, ::testing::ValuesIn(damage_shapes()),
                         [](const ::testing::TestParamInfo<DamageShape>& info) {
                           return std::string(info.param.name);
                         });

// Large enough that a salvage takes a good part of a second. Under a
// sanitizer every page read costs many times as much: a smaller store keeps
// the case well within its time on a busy machine, and the moments of the
// kills are measured on an uninterrupted salvage either way.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kKilledStoreRows = 3000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kKilledStoreRows = 3000;
#else
constexpr int kKilledStoreRows = 30000;
#endif
#else
constexpr int kKilledStoreRows = 30000;
#endif

// A start killed at any moment of a salvage loses nothing: the next start
// finds either the damaged store and salvages it again, or the whole salvage,
// never the salvage with the damaged store's log.
TEST(HistoryDamagedFile, AStartKilledDuringTheSalvageLosesNothing) {
  TempDir made;
  make_store(made.path(), kKilledStoreRows, 600);
  const auto made_file = made / "history.sqlite";
  const std::uint64_t root =
      std::stoull(RawDb(made_file).scalar("SELECT rootpage FROM sqlite_master WHERE name = 'clips'"));
  const std::uint64_t first_leaf = first_leaf_in_tree_order(made_file);
  const std::string whole = read_bytes(made_file);

  StoreFiles main_only{{"history.sqlite", whole}};
  main_only["history.sqlite"].replace((root - 1) * kPage, kPage, std::string(kPage, '\0'));

  // Newer clips only in the log, as a store left by a crash holds them; the
  // first leaf of the main file is damaged, which the log does not hold.
  StoreFiles with_log;
  {
    TempDir logged;
    write_bytes(logged / "history.sqlite", whole);
    RawDb raw(logged / "history.sqlite");
    raw.exec("PRAGMA journal_mode = WAL");
    raw.exec("INSERT INTO clips (id, kind, text, file_paths, copied_at) SELECT id + " +
             std::to_string(kKilledStoreRows) + ", 'text', 'logged ' || id, '[]', copied_at + " +
             std::to_string(kKilledStoreRows) + " FROM clips WHERE id < 500");
    sqlite3_db_config(raw.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    with_log["history.sqlite"] = read_bytes(logged / "history.sqlite");
    with_log["history.sqlite-wal"] = read_bytes(logged / "history.sqlite-wal");
  }
  ASSERT_FALSE(with_log["history.sqlite-wal"].empty());
  with_log["history.sqlite"].replace((first_leaf - 1) * kPage, kPage, std::string(kPage, '\0'));

  // A start in a process of its own, killed after `wait` unless it ends first.
  auto start = [](const std::filesystem::path& dir, std::optional<std::chrono::microseconds> wait) {
    const pid_t child = ::fork();
    if (child == 0) {
      auto opened = open_history(dir, 100);
      ::_exit(opened ? 0 : 1);
    }
    EXPECT_GT(child, 0);
    if (wait) {
      std::this_thread::sleep_for(*wait);
      ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
  };

  struct Case {
    const char* name;
    const StoreFiles& files;
    std::size_t at_least;
  } cases[] = {
      {"the main file only", main_only, kKilledStoreRows - 100},
      {"with its log", with_log, kKilledStoreRows + 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir whole_run;
    write_store_files(whole_run.path(), c.files);
    const auto began = std::chrono::steady_clock::now();
    const int status = start(whole_run.path(), std::nullopt);
    const auto salvage =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto expected = stored_rows(whole_run.path());
    ASSERT_GT(expected.size(), c.at_least);

    for (int tenth : {1, 2, 4, 6, 8, 9, 10, 11}) {
      SCOPED_TRACE("killed at " + std::to_string(tenth) + "/10 of a salvage");
      TempDir dir;
      write_store_files(dir.path(), c.files);
      start(dir.path(), salvage * tenth / 10);
      auto h = open_or_fail(dir.path(), 100);
      ASSERT_TRUE(h);
      const auto rows = stored_rows(dir.path());
      EXPECT_TRUE(rows == expected) << rows.size() << " of " << expected.size();
      std::size_t kept_stores = 0;
      for (const auto& path : kept_files(dir.path())) {
        const std::string name = path.string();
        if (name.ends_with("-wal")) {
          EXPECT_TRUE(read_bytes(path) == c.files.at("history.sqlite-wal"));
        } else if (!name.ends_with("-shm") && !name.ends_with("-journal")) {
          ++kept_stores;
          EXPECT_TRUE(read_bytes(path) == c.files.at("history.sqlite"));
        }
      }
      EXPECT_EQ(kept_stores, 1u);
      for (const char* leftover : {"history.sqlite.salvage", "history.sqlite.salvage-new"})
        EXPECT_FALSE(std::filesystem::exists(dir / leftover)) << leftover;
    }
  }
}

// What the file's bytes are not at fault for is no damage: the file stays in
// place, and a table with more than the program's columns stays as it is.
TEST(HistoryDamagedFile, FailuresNotOfTheFileLeaveItInPlace) {
  {
    SCOPED_TRACE("another process holds the store");
    TempDir dir;
    make_store(dir.path(), 20);
    const auto file = dir / "history.sqlite";
    const std::string before = read_bytes(file);
    RawDb holder(file);
    holder.exec("PRAGMA locking_mode = EXCLUSIVE");
    holder.exec("BEGIN EXCLUSIVE");
    auto opened = open_history(dir.path(), 100);
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("locked"), std::string::npos) << opened.error();
    EXPECT_TRUE(kept_files(dir.path()).empty());
    holder.exec("COMMIT");
    EXPECT_TRUE(read_bytes(file) == before);
  }
  {
    SCOPED_TRACE("a table with a column of its own");
    TempDir dir;
    make_store(dir.path(), 20);
    RawDb(dir / "history.sqlite").exec("ALTER TABLE clips ADD COLUMN pinned INTEGER");
    auto h = open_or_fail(dir.path(), 100);
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->take_open_notices().empty());
    EXPECT_TRUE(kept_files(dir.path()).empty());
    EXPECT_EQ(h->list_copy().size(), 20u);
    insert_clip(*h, text_clip(*h, "new"), {}, 100);
    EXPECT_EQ(RawDb(dir / "history.sqlite").scalar("SELECT COUNT(pinned) + COUNT(*) FROM clips"), "21");
  }
}

// A file lacks pages when its length is not whole pages, or when it holds
// fewer than the header or the log's last commit count and the log does not
// hold the rest; a log that holds the pages past the file's end, as every
// start after a kill finds it, is no damage.
TEST(HistoryDamagedFile, MissingPagesAreThoseNeitherTheFileNorItsLogHolds) {
  TempDir made;
  const ShapeStore logged = make_shape_store(made.path(), 100);
  const std::string& main = logged.files.at("history.sqlite");
  const std::string& log = logged.files.at("history.sqlite-wal");
  ASSERT_GT(log.size(), 100 * kPage) << "the log holds the pages the newest clips added";
  // The header's count of pages is current only while its change counter
  // matches the number beside it; else the file's length counts.
  auto counting = [](std::string file, std::uint32_t pages) {
    for (int i = 0; i < 4; ++i) file[28 + i] = static_cast<char>(pages >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) file[92 + i] = file[24 + i];
    return file;
  };
  auto not_current = [](std::string file) {
    file[95] = static_cast<char>(file[27] + 1);
    return file;
  };
  const auto pages = static_cast<std::uint32_t>(main.size() / kPage);
  const std::string cut_off = main.substr(0, main.size() - kPage);
  struct Case {
    const char* name;
    StoreFiles files;
    bool missing;
  } cases[] = {
      {"the file and its log, whole", logged.files, false},
      {"the file alone, as the log's last checkpoint left it", {{"history.sqlite", main}}, false},
      {"a length that is not whole pages", {{"history.sqlite", not_current(main).substr(0, main.size() - 1)}}, true},
      {"the last page cut off, the header counting it", {{"history.sqlite", cut_off}}, true},
      {"the last page cut off, the log counting it",
       {{"history.sqlite", not_current(cut_off)}, {"history.sqlite-wal", log}},
       true},
      {"the header counting more pages", {{"history.sqlite", counting(main, pages + 3)}}, true},
      {"the header counting more pages, the log holding them",
       {{"history.sqlite", counting(main, pages + 3)}, {"history.sqlite-wal", log}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_store_files(dir.path(), c.files);
    const auto missing = missing_pages(dir / "history.sqlite");
    EXPECT_EQ(missing.has_value(), c.missing) << missing.value_or("");
  }
}

// Two damaged starts within one second keep two files.
TEST(HistoryDamagedFile, ASecondDamagedFileNeverReplacesTheFirst) {
  TempDir dir;
  const auto file = dir / "history.sqlite";
  for (const char* content : {"first damaged file", "second damaged file"}) {
    write_bytes(file, std::string(content) + std::string(200, '#'));
    { ASSERT_TRUE(open_or_fail(dir.path(), 100)); }
    std::filesystem::remove(dir / "history.sqlite-wal");
    std::filesystem::remove(dir / "history.sqlite-shm");
  }
  const auto kept = kept_files(dir.path());
  ASSERT_EQ(kept.size(), 2u);
  std::vector<std::string> contents{read_bytes(kept[0]).substr(0, 6), read_bytes(kept[1]).substr(0, 6)};
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"first ", "second"}));
}

}  // namespace
}  // namespace quendaro
