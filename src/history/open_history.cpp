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
#include <thread>
#include <unordered_set>

#include "history/clip_row.hpp"
#include "history/history.hpp"
#include "history/page_rows.hpp"
#include "history/paths.hpp"
#include "history/salvage.hpp"
#include "history/sqlite_statement.hpp"
#include "history/store_file.hpp"
#include "util/clock.hpp"
#include "util/fs.hpp"

namespace quendaro {
namespace {

constexpr const char* kNextIdQuery = "SELECT COALESCE(MAX(id), -1) + 1 FROM clips";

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

// The page check of an existing store on a connection of its own, beside
// the load: each walks the overflow pages of a huge text, which a start would
// otherwise pay for twice in a row. Joined wherever the open ends.
class PageCheck {
 public:
  explicit PageCheck(const std::filesystem::path& file) {
    std::error_code ec;
    if (std::filesystem::file_size(file, ec) == 0 || ec) return;  // nothing to check yet
    thread_ = std::thread([this, file] {
      Connection check;
      // Where it cannot connect, the store's own connection checks instead.
      if (connect_db(check, file, SQLITE_OPEN_READWRITE)) return;
      // Never the one to fold a log into a damaged file as it closes.
      sqlite3_db_config(check.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      result_ = check_pages(check.db);
      ran_ = true;
    });
  }
  ~PageCheck() {
    if (thread_.joinable()) thread_.join();
  }
  PageCheck(const PageCheck&) = delete;
  PageCheck& operator=(const PageCheck&) = delete;

  // What the check found; `ran` tells whether it ran at all.
  std::optional<DbError> wait(bool& ran) {
    if (thread_.joinable()) thread_.join();
    ran = ran_;
    return result_;
  }

 private:
  std::optional<DbError> result_;
  bool ran_ = false;
  std::thread thread_;
};

// Whether the store holds the clips table yet: a new file gets it from the
// schema, which runs only once the pages are found whole.
std::optional<DbError> has_clips_table(sqlite3* db, bool& has) {
  Statement query(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'clips'");
  if (!query.ok()) return db_error(db, query.rc());
  int rc = query.step();
  has = rc == SQLITE_ROW;
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) return std::nullopt;
  return db_error(db, rc);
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
  // Pages the file lacks would read as zeros, and rows on them as rows; a
  // write version SQLite does not know makes the file read-only.
  std::optional<DbError> err;
  if (auto missing = missing_pages(file)) {
    err = DbError{SQLITE_CORRUPT, *missing};
  } else if (auto version = unknown_write_version(file)) {
    err = DbError{SQLITE_CORRUPT, *version};
  }
  if (!err) {
    PageCheck check(file);
    err = connect_store(store, file);
    bool loaded = false;
    if (!err) err = has_clips_table(store.db, loaded);
    if (!err && loaded) err = load_newest(store.db, history_limit, h->clips_);
    // A damaged page found by the check decides over whatever the load met.
    bool checked = false;
    if (auto damage = check.wait(checked); damage && (!err || !is_damage(err->code))) err = damage;
    if (!err && !checked) err = check_pages(store.db);
    if (!err) err = exec_sql(store.db, kSchema);
    if (!err && !loaded) err = load_newest(store.db, history_limit, h->clips_);
  }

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
    if (auto schema = exec_sql(store.db, kSchema)) return Unexpected{schema->text};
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
