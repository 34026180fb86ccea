#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <unordered_set>

#include "history/clip_row.hpp"
#include "history/history.hpp"
#include "history/page_rows.hpp"
#include "history/paths.hpp"
#include "history/sqlite_statement.hpp"
#include "util/clock.hpp"
#include "util/fs.hpp"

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

// The files SQLite keeps beside a database, which belong to it alone.
constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};

constexpr const char* kNextIdQuery = "SELECT COALESCE(MAX(id), -1) + 1 FROM clips";

constexpr const char* kAllColumns =
    "id, kind, text, rtf, html, width, height, byte_size, file_paths, source_app, source_bundle, copied_at, "
    "masked, link_title, link_image, ocr_text, image_hash";
constexpr int kColumnCount = 17;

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

// A connection owned until released.
struct Connection {
  sqlite3* db = nullptr;
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { sqlite3_close(db); }
  sqlite3* release() { return std::exchange(db, nullptr); }
};

std::optional<DbError> connect(Connection& c, const std::filesystem::path& file, int mode_flags) {
  int rc = sqlite3_open_v2(file.c_str(), &c.db, mode_flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    DbError err = db_error(c.db, rc);
    sqlite3_close(c.db);
    c.db = nullptr;
    return err;
  }
  sqlite3_extended_result_codes(c.db, 1);
  sqlite3_busy_timeout(c.db, 5000);
  return std::nullopt;
}

std::optional<DbError> exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return std::nullopt;
  DbError err{rc, message ? message : sqlite3_errstr(rc)};
  sqlite3_free(message);
  return err;
}

// The store's own connection: deleted content is overwritten with zeros, so
// a deleted or cleared clip does not live on in free space of the file.
std::optional<DbError> connect_store(Connection& c, const std::filesystem::path& file) {
  if (auto err = connect(c, file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) return err;
  return exec(c.db, "PRAGMA secure_delete = ON;");
}

// SQLite would open a FIFO or a device in the store's place and wait on it
// for ever or read it without end. Opened without blocking and checked on
// the opened descriptor; a missing file is made by SQLite.
Expected<void> check_regular_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};  // missing, or SQLite says why it cannot open it
  struct stat st;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) return Unexpected{file.string() + " is not a regular file"};
  return {};
}

// The newest `limit` rows as the list holds them, unreadable ones skipped;
// of each text only the start the list keeps is read. A stepping error ends the
// load; it is reported only when it says the file is damaged.
std::optional<DbError> load_newest(sqlite3* db, std::uint64_t limit, std::deque<Clip>& clips) {
  Statement query(db, std::string(kClipColumns) + "FROM clips ORDER BY copied_at DESC LIMIT ?1");
  if (!query.ok()) return db_error(db, query.rc());
  query.bind_u64(1, limit);
  ClipTextReader texts(db);
  ClipTextReader maskeds(db, "masked");
  int rc = SQLITE_ROW;
  while ((rc = query.step()) == SQLITE_ROW) {
    if (auto clip = read_clip_row(query.get(), texts, maskeds)) clips.push_back(std::move(*clip));
    if (is_damage(texts.failure())) return db_error(db, texts.failure());
    if (is_damage(maskeds.failure())) return db_error(db, maskeds.failure());
  }
  if (is_damage(rc)) return db_error(db, rc);
  return std::nullopt;
}

// Pages of rows beyond the loaded limit are not read by the load; a damaged
// one would make later deletes and clears fail for good.
std::optional<DbError> check_pages(sqlite3* db) {
  Statement check(db, "PRAGMA quick_check(1)");
  int rc = check.step();
  if (rc != SQLITE_ROW) return is_damage(rc) ? std::optional(db_error(db, rc)) : std::nullopt;
  const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
  std::string text = verdict ? verdict : "";
  if (text == "ok") return std::nullopt;
  return DbError{SQLITE_CORRUPT, text};
}

Expected<std::uint64_t> read_next_id(sqlite3* db) {
  Statement query(db, kNextIdQuery);
  int rc = query.step();
  if (rc != SQLITE_ROW) return Unexpected{db_error(db, rc).text};
  return static_cast<std::uint64_t>(sqlite3_column_int64(query.get(), 0));
}

// The largest clip id named by a clip file in the images folder. The files
// of rows that could not be read from a damaged file stay there while it is
// kept; new clips must never take their names.
std::optional<std::uint64_t> largest_clip_file_id(const std::filesystem::path& images_dir) {
  std::optional<std::uint64_t> largest;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(images_dir, ec)) {
    auto id = clip_file_id(entry.path().filename().native());
    // The largest id of all could not be followed by another.
    if (id && *id != std::numeric_limits<std::uint64_t>::max()) largest = std::max(largest.value_or(0), *id);
  }
  return largest;
}

bool lexists(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Flushes a file or a folder to the disk; whether that held.
bool sync_path(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

void remove_with_companions(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
  for (const char* suffix : kCompanions) std::filesystem::remove(file.string() + suffix, ec);
}

bool same_file(const struct stat& a, const std::filesystem::path& path) {
  struct stat b;
  return ::lstat(path.c_str(), &b) == 0 && S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A second name for `from`: a hard link, or a synced copy where the file
// system has none.
Expected<void> link_or_copy(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) == 0) return {};
  if (errno == EEXIST || errno == ENOENT) return Unexpected{os_error_text(errno)};
  std::error_code ec;
  if (!std::filesystem::copy_file(from, to, ec) || !sync_path(to))
    return Unexpected{ec ? ec.message() : os_error_text(errno)};
  return {};
}

// Gives the damaged file, with its log, shared-memory and journal files, a
// name beside it that carries the time: it is never deleted by the program
// on its own, and a later tool may read more of it than this program can.
// The store's own name keeps holding it until a salvage takes that name, so
// a start cut short here finds the damaged store again; that start finds the
// name this one gave it and gives no second one.
Expected<std::filesystem::path> keep_damaged_file(const std::filesystem::path& file) {
  struct stat damaged;
  if (::lstat(file.c_str(), &damaged) != 0) return Unexpected{os_error_text(errno)};
  const std::string prefix = file.filename().string() + ".damaged-";
  std::optional<std::filesystem::path> kept;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && same_file(damaged, entry.path())) kept = entry.path();
  }
  if (!kept) {
    const std::string stem = file.string() + ".damaged-" + std::to_string(unix_millis() / 1000);
    kept = stem;
    auto taken = [](const std::filesystem::path& name) {
      if (lexists(name)) return true;
      for (const char* suffix : kCompanions)
        if (lexists(name.string() + suffix)) return true;
      return false;
    };
    for (int n = 2; taken(*kept); ++n) kept = stem + "-" + std::to_string(n);
    if (auto linked = link_or_copy(file, *kept); !linked) return Unexpected{linked.error()};
  }
  for (const char* suffix : kCompanions) {
    const std::string from = file.string() + suffix;
    const std::string to = kept->string() + suffix;
    if (!lexists(from) || lexists(to)) continue;
    if (auto linked = link_or_copy(from, to); !linked) return Unexpected{linked.error()};
  }
  if (!sync_path(file.parent_path())) return Unexpected{os_error_text(errno)};
  return *kept;
}

// Walks the kept file's table in id order, handing each row to `copy`
// bound to `insert`, except the rows in `doubtful`. Where a damaged page
// breaks the walk, it starts again further on, stepping farther each time,
// so rows after the damage are found too. Whether the walk reached the
// table's end in one go.
bool copy_walked_rows(const std::filesystem::path& kept, Statement& insert, const std::function<void()>& copy,
                      const std::unordered_set<std::int64_t>& doubtful) {
  Connection old;
  if (connect(old, kept, SQLITE_OPEN_READONLY)) return false;
  // Lets SQLite read a file that is shorter than its header claims.
  exec(old.db, "PRAGMA writable_schema = ON");

  std::int64_t from = LLONG_MIN;  // the smallest id not yet looked at
  std::int64_t skip = 1;
  for (bool first = true;; first = false) {
    Statement rows(old.db, std::string("SELECT ") + kAllColumns + " FROM clips WHERE id >= ?1 ORDER BY id");
    if (!rows.ok()) return false;
    rows.bind_i64(1, from);
    int rc = SQLITE_ROW;
    std::optional<std::int64_t> last;  // the last id this pass read
    while ((rc = rows.step()) == SQLITE_ROW) {
      const std::int64_t id = sqlite3_column_int64(rows.get(), 0);
      // A damaged tree can hand back ids out of order or again: the walk
      // holds only while they rise.
      if (id < from || (last && id <= *last)) {
        rc = SQLITE_CORRUPT;
        break;
      }
      last = id;
      if (doubtful.contains(id)) continue;
      insert.reset();
      for (int i = 0; i < kColumnCount; ++i) insert.bind_value(i + 1, sqlite3_column_value(rows.get(), i));
      copy();
    }
    if (rc == SQLITE_DONE) return first;
    // The walk broke at a damaged page: start again after the last row read,
    // then farther on each time nothing could be read. Every pass starts
    // beyond the last, so the walk ends.
    std::int64_t next = 0;
    if (last) {
      if (*last == LLONG_MAX) return false;
      next = *last + 1;
      skip = 1;
    } else if (from < 0) {
      next = 0;  // nothing read yet: ids of this program start at 0
    } else {
      next = from > LLONG_MAX - skip ? LLONG_MAX : from + skip;
      skip = skip > LLONG_MAX / 2 ? LLONG_MAX : skip * 2;
    }
    if (next <= from) return false;
    from = next;
  }
}

// Binds a value read from a page as the column's value.
void bind_page_value(Statement& insert, int index, const PageValue& value) {
  switch (value.type) {
    case PageValue::Type::null: sqlite3_bind_null(insert.get(), index); break;
    case PageValue::Type::integer: insert.bind_i64(index, value.integer); break;
    case PageValue::Type::real: sqlite3_bind_double(insert.get(), index, value.real); break;
    case PageValue::Type::text: insert.bind_text(index, value.bytes); break;
    case PageValue::Type::blob: insert.bind_opt_blob(index, value.bytes); break;
  }
}

// Copies every row that can still be read from the kept file into `store`,
// as it was (rich data included). The leaf pages are read first: a damaged
// tree can end its walk cleanly yet miss a whole subtree, and only the pages
// show which cells do not fit. The walk then adds the rows only it reaches
// (on pages the reader cannot take whole), never one whose cell the reader
// found damaged, and none at all when the file's header gives a page size
// its pages do not have. Returns the rows copied.
Expected<std::size_t> salvage_rows(const std::filesystem::path& kept, sqlite3* store) {
  Statement insert(store, std::string("INSERT OR IGNORE INTO clips (") + kAllColumns +
                              ") VALUES (?1, ?2, ?3, ?4, "
                              "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)");
  if (!insert.ok()) return Unexpected{db_error(store, insert.rc()).text};
  // One transaction: thousands of rows, one sync.
  if (auto failed = exec(store, "BEGIN")) return Unexpected{failed->text};
  std::size_t copied = 0;
  // A row that breaks the schema stays in the kept file only.
  auto copy = [&] {
    if (insert.run() && sqlite3_changes(store) > 0) ++copied;
  };
  // The store's only table: every leaf row of the right shape is a clip.
  // Its id is the rowid (the record holds NULL for it); the values are
  // bound, never written into the statement.
  const LeafReadReport leaves = read_leaf_page_rows(kept, kColumnCount, [&](const PageRow& row) {
    insert.reset();
    insert.bind_i64(1, row.rowid);
    for (int i = 1; i < kColumnCount && static_cast<std::size_t>(i) < row.values.size(); ++i)
      bind_page_value(insert, i + 1, row.values[i]);
    copy();
  });
  if (leaves.header_agrees) copy_walked_rows(kept, insert, copy, leaves.doubtful);
  if (auto failed = exec(store, "COMMIT")) return Unexpected{failed->text};
  return copied;
}

// The salvage of a damaged store is written under the first name, and takes
// the second once committed, closed and on the disk: a start that finds the
// first removes it, one that finds the second puts it in the store's place.
std::filesystem::path salvage_in_progress(const std::filesystem::path& file) { return file.string() + ".salvage-new"; }
std::filesystem::path salvage_done(const std::filesystem::path& file) { return file.string() + ".salvage"; }

// Writes the rows of the kept damaged file into a new file beside the store,
// made as the store's own files are (the user's, private), and leaves it
// whole under its finished name. Returns the rows copied.
Expected<std::size_t> write_salvage(const std::filesystem::path& kept, const std::filesystem::path& file) {
  const auto building = salvage_in_progress(file);
  remove_with_companions(building);
  auto fd = open_own_file(building, O_RDWR | O_CREAT | O_EXCL, 0600);
  if (!fd) return Unexpected{building.string() + ": " + fd.error()};
  ::close(*fd);
  Expected<std::size_t> copied = Unexpected{""};
  {
    Connection salvage;
    auto failed = connect_store(salvage, building);
    // The store's schema, then back to a rollback journal, so that the closed
    // file has no log beside it that would need this name.
    if (!failed) failed = exec(salvage.db, kSchema);
    if (!failed) failed = exec(salvage.db, "PRAGMA journal_mode = DELETE");
    if (failed) return Unexpected{failed->text};
    copied = salvage_rows(kept, salvage.db);
    if (!copied) return copied;
    if (sqlite3_close(salvage.release()) != SQLITE_OK) return Unexpected{"cannot close " + building.string()};
  }
  for (const char* suffix : kCompanions) {
    if (lexists(building.string() + suffix)) return Unexpected{building.string() + suffix + " was left behind"};
  }
  if (!sync_path(building)) return Unexpected{building.string() + ": " + os_error_text(errno)};
  if (std::rename(building.c_str(), salvage_done(file).c_str()) != 0 || !sync_path(file.parent_path()))
    return Unexpected{salvage_done(file).string() + ": " + os_error_text(errno)};
  return copied;
}

// Puts a finished salvage in the store's place. The damaged store's files
// there are kept under another name already; its log and journal go first,
// so that no start ever reads them over the salvage.
Expected<void> install_salvage(const std::filesystem::path& file) {
  for (const char* suffix : kCompanions) {
    const std::string companion = file.string() + suffix;
    if (::unlink(companion.c_str()) != 0 && errno != ENOENT) return Unexpected{companion + ": " + os_error_text(errno)};
  }
  if (std::rename(salvage_done(file).c_str(), file.c_str()) != 0)
    return Unexpected{salvage_done(file).string() + ": " + os_error_text(errno)};
  sync_path(file.parent_path());
  return {};
}

// What a start cut short during a salvage left: an unfinished salvage is
// dropped (the damaged store is still in place and is salvaged again), a
// finished one is put in place.
Expected<void> finish_cut_short_salvage(const std::filesystem::path& file) {
  remove_with_companions(salvage_in_progress(file));
  const auto done = salvage_done(file);
  struct stat st;
  if (::lstat(done.c_str(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
    std::error_code ec;
    std::filesystem::remove(done, ec);
    return {};
  }
  return install_salvage(file);
}

// Removes the files of the images folder that no row names, left by a clear
// cut short between its delete and the files (a row beyond the loaded limit
// still names its files). While a damaged file is kept beside the store, the
// files of its unreadable rows stay with it until a clear.
void remove_unowned_clip_files(sqlite3* db, const std::filesystem::path& data_dir,
                               const std::filesystem::path& images_dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir, ec)) {
    if (entry.path().filename().native().starts_with("history.sqlite.damaged-")) return;
  }
  if (ec) return;
  std::unordered_set<std::uint64_t> stored;
  Statement rows(db, "SELECT id FROM clips");
  int rc = SQLITE_ROW;
  while ((rc = rows.step()) == SQLITE_ROW)
    stored.insert(static_cast<std::uint64_t>(sqlite3_column_int64(rows.get(), 0)));
  if (rc != SQLITE_DONE) return;
  remove_clip_files_where(images_dir, [&](std::uint64_t id) { return !stored.contains(id); });
}

}  // namespace

Expected<std::unique_ptr<History>> open_history(const std::filesystem::path& data_dir, std::uint64_t history_limit) {
  std::unique_ptr<History> h(new History());
  h->images_dir = data_dir / "images";
  h->icons_dir = data_dir / "icons";
  // The data folder holds the clipboard history, passwords included: private
  // when it is made here, and so are the folders inside.
  if (auto made = create_dirs(data_dir, 0700); !made) return Unexpected{made.error()};
  if (auto made = create_dirs(h->images_dir, 0700); !made) return Unexpected{made.error()};
  if (auto made = create_dirs(h->icons_dir, 0700); !made) return Unexpected{made.error()};

  const auto file = data_dir / "history.sqlite";
  Connection store;
  if (auto finished = finish_cut_short_salvage(file); !finished) return Unexpected{finished.error()};
  // The pages are checked before the schema is run, which would write to a
  // damaged file before it is kept.
  if (auto regular = check_regular_file(file); !regular) return Unexpected{regular.error()};
  std::optional<DbError> err = connect_store(store, file);
  if (!err) err = check_pages(store.db);
  if (!err) err = exec(store.db, kSchema);
  if (!err) err = load_newest(store.db, history_limit, h->clips_);

  if (err && is_damage(err->code)) {
    // Running on with the damaged file would lose every change of this run;
    // a new file keeps what can still be read and takes new clips again.
    // Closing must not fold the log into the damaged file: both are kept as found.
    if (store.db) sqlite3_db_config(store.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close(store.release());
    h->clips_.clear();
    auto kept = keep_damaged_file(file);
    if (!kept)
      return Unexpected{"history.sqlite is damaged (" + err->text + ") and cannot be kept aside: " + kept.error()};
    auto copied = write_salvage(*kept, file);
    if (!copied)
      return Unexpected{"history.sqlite is damaged (" + err->text +
                        ") and its clips cannot be copied: " + copied.error()};
    if (auto installed = install_salvage(file); !installed) return Unexpected{installed.error()};
    if (auto fresh = connect_store(store, file)) return Unexpected{fresh->text};
    if (auto schema = exec(store.db, kSchema)) return Unexpected{schema->text};
    h->open_notices_.push_back("history.sqlite was damaged (" + err->text + "); it is kept as " + kept->string() +
                               " and a new history.sqlite holds the " + std::to_string(*copied) +
                               " clips that could still be read");
    err = load_newest(store.db, history_limit, h->clips_);
  }
  if (err) return Unexpected{err->text};

  auto next = read_next_id(store.db);
  if (!next) return Unexpected{next.error()};
  remove_unowned_clip_files(store.db, data_dir, h->images_dir);
  // What is left beyond the stored rows' ids is the files of rows a kept
  // damaged file still holds.
  std::uint64_t next_id = *next;
  if (auto file_id = largest_clip_file_id(h->images_dir)) next_id = std::max(next_id, *file_id + 1);
  h->next_id_ = next_id;
  h->first_id_of_run_ = next_id;
  h->db_ = store.release();
  return h;
}

}  // namespace quendaro
