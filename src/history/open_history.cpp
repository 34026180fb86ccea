#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "history/clip_row.hpp"
#include "history/history.hpp"
#include "history/sqlite_statement.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"

namespace quendaro {
namespace {

constexpr const char* kSchema =
    "PRAGMA journal_mode = WAL;"
    "CREATE TABLE IF NOT EXISTS clips ("
    "id INTEGER PRIMARY KEY, kind TEXT NOT NULL, text TEXT NOT NULL, rtf BLOB, html TEXT, width INTEGER, "
    "height INTEGER, byte_size INTEGER, file_paths TEXT, source_app TEXT, source_bundle TEXT, "
    "copied_at INTEGER NOT NULL, masked TEXT, link_title TEXT, link_image INTEGER NOT NULL DEFAULT 0, "
    "ocr_text TEXT, image_hash INTEGER);"
    "CREATE INDEX IF NOT EXISTS clips_copied_at ON clips(copied_at DESC);";

constexpr const char* kNextIdQuery = "SELECT COALESCE(MAX(id), -1) + 1 FROM clips";

// An SQLite failure: the code decides whether the file is damaged.
struct DbError {
  int code = SQLITE_OK;
  std::string text;
};

DbError db_error(sqlite3* db, int rc) {
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return DbError{rc, message ? message : sqlite3_errstr(rc)};
}

bool is_damage(int rc) {
  int primary = rc & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::optional<DbError> open_connection(History& h, const std::filesystem::path& file, int mode_flags) {
  int rc = sqlite3_open_v2(file.c_str(), &h.db, mode_flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    DbError err = db_error(h.db, rc);
    sqlite3_close(h.db);
    h.db = nullptr;
    return err;
  }
  sqlite3_extended_result_codes(h.db, 1);
  sqlite3_busy_timeout(h.db, 5000);
  return std::nullopt;
}

// Steps through a kClipColumns query, skipping rows that cannot be read and
// stopping silently at the first stepping error.
void read_rows(Statement& query, std::vector<Clip>& out) {
  while (sqlite3_step(query.get()) == SQLITE_ROW) {
    if (auto clip = read_clip_row(query.get())) out.push_back(std::move(*clip));
  }
}

std::optional<DbError> load_newest(History& h, std::uint64_t limit) {
  Statement query(h.db, std::string(kClipColumns) + "FROM clips ORDER BY copied_at DESC LIMIT ?1");
  if (!query.ok()) return db_error(h.db, query.rc());
  query.bind_u64(1, limit);
  std::vector<Clip> rows;
  read_rows(query, rows);
  h.clips.assign(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  return std::nullopt;
}

std::optional<DbError> read_next_id(History& h) {
  Statement query(h.db, kNextIdQuery);
  if (!query.ok()) return db_error(h.db, query.rc());
  int rc = sqlite3_step(query.get());
  if (rc != SQLITE_ROW) return db_error(h.db, rc);
  h.next_id = static_cast<std::uint64_t>(sqlite3_column_int64(query.get(), 0));
  return std::nullopt;
}

std::optional<DbError> open_normally(History& h, const std::filesystem::path& file, std::uint64_t limit) {
  if (auto err = open_connection(h, file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) return err;
  char* message = nullptr;
  int rc = sqlite3_exec(h.db, kSchema, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    DbError err{rc, message ? message : sqlite3_errstr(rc)};
    sqlite3_free(message);
    return err;
  }
  if (auto err = load_newest(h, limit)) return err;
  return read_next_id(h);
}

// The largest clip id named by a file in the images folder, so that new clips
// of a damaged store never overwrite the files of rows that could not be read.
std::optional<std::uint64_t> largest_image_file_id(const std::filesystem::path& images_dir) {
  std::optional<std::uint64_t> largest;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(images_dir, ec)) {
    std::string name = entry.path().filename().string();
    std::uint64_t id = 0;
    auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), id);
    if (err == std::errc() && end != name.data()) largest = std::max(largest.value_or(0), id);
  }
  return largest;
}

// A damaged file: read what can be read through a read-only connection (so
// the file is never changed and no unreadable row is lost), in table order
// because the index may be what is damaged, then order and cut in memory.
void open_damaged(History& h, const std::filesystem::path& file, std::uint64_t limit, const DbError& damage) {
  write_log_line("history.sqlite is damaged (" + damage.text +
                 "); the readable clips are loaded and the file is left unchanged for this run");
  sqlite3_close(h.db);
  h.db = nullptr;
  h.clips.clear();
  if (open_connection(h, file, SQLITE_OPEN_READONLY)) return;
  // Lets SQLite read a file that is shorter than its header claims.
  sqlite3_exec(h.db, "PRAGMA writable_schema = ON", nullptr, nullptr, nullptr);

  std::vector<Clip> rows;
  Statement query(h.db, std::string(kClipColumns) + "FROM clips");
  if (query.ok()) read_rows(query, rows);
  std::stable_sort(rows.begin(), rows.end(), [](const Clip& a, const Clip& b) { return a.copied_at > b.copied_at; });

  std::uint64_t next = 0;
  for (const Clip& clip : rows) next = std::max(next, clip.id + 1);
  if (Statement max_id(h.db, kNextIdQuery); max_id.ok() && sqlite3_step(max_id.get()) == SQLITE_ROW)
    next = std::max(next, static_cast<std::uint64_t>(sqlite3_column_int64(max_id.get(), 0)));
  if (auto file_id = largest_image_file_id(h.images_dir)) next = std::max(next, *file_id + 1);
  h.next_id = next;

  // A limit of 2^63 or more binds as a negative LIMIT in the normal load,
  // which SQLite reads as no limit.
  bool unlimited = limit >= (std::uint64_t{1} << 63);
  if (!unlimited && rows.size() > limit) rows.resize(limit);
  h.clips.assign(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

}  // namespace

History::~History() { sqlite3_close(db); }

Expected<std::unique_ptr<History>> open_history(const std::filesystem::path& data_dir, std::uint64_t history_limit) {
  auto h = std::make_unique<History>();
  h->images_dir = data_dir / "images";
  h->icons_dir = data_dir / "icons";
  // The data folder holds the clipboard history, passwords included: private
  // when it is made here, and so are the folders inside.
  if (auto made = create_dirs(data_dir, 0700); !made) return Unexpected{made.error()};
  if (auto made = create_dirs(h->images_dir, 0700); !made) return Unexpected{made.error()};
  if (auto made = create_dirs(h->icons_dir, 0700); !made) return Unexpected{made.error()};

  auto file = data_dir / "history.sqlite";
  if (auto err = open_normally(*h, file, history_limit)) {
    if (!is_damage(err->code)) return Unexpected{err->text};
    open_damaged(*h, file, history_limit, *err);
  }
  return h;
}

}  // namespace quendaro
