#include "history/salvage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

#include "history/page_rows.hpp"
#include "history/sqlite_statement.hpp"
#include "history/store_file.hpp"
#include "util/clock.hpp"
#include "util/fs.hpp"

namespace quendaro {
namespace {

bool lexists(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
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
  if (!std::filesystem::copy_file(from, to, ec)) return Unexpected{ec.message()};
  return sync_to_disk(to);
}

// The columns that hold texts: SQLite stores a number given to one of them
// as text, so a number read there is a damaged record's.
constexpr bool kTextColumn[kColumnCount] = {false, true, true,  false, true, false, false, false, true,
                                            true,  true, false, true,  true, false, true,  false};

bool number_in_a_text_column(std::size_t column, PageValue::Type type) {
  return kTextColumn[column] && (type == PageValue::Type::integer || type == PageValue::Type::real);
}

// Walks the kept file's table in id order, handing each row to `copy`
// bound to `insert`, except the rows in `doubtful`. Where a damaged page
// breaks the walk, it starts again further on, stepping farther each time,
// so rows after the damage are found too. Whether the walk reached the
// table's end in one go.
bool copy_walked_rows(const std::filesystem::path& kept, Statement& insert, const std::function<void()>& copy,
                      const std::unordered_set<std::int64_t>& doubtful) {
  Connection old;
  if (connect_db(old, kept, SQLITE_OPEN_READONLY)) return false;
  // Lets SQLite read a file that is shorter than its header claims.
  exec_sql(old.db, "PRAGMA writable_schema = ON");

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
// show which cells do not fit. A row with a number in a text column is
// refused like a damaged cell. The walk then adds the rows only it reaches
// (on pages the reader does not take, such as those a damaged free list
// names), never one the reader refused, and none at all when the file's
// header gives a page size its pages do not have. Returns the rows copied.
Expected<std::size_t> salvage_rows(const std::filesystem::path& kept, sqlite3* store) {
  Statement insert(store, std::string("INSERT OR IGNORE INTO clips (") + kAllColumns +
                              ") VALUES (?1, ?2, ?3, ?4, "
                              "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)");
  if (!insert.ok()) return Unexpected{db_error(store, insert.rc()).text};
  // One transaction: thousands of rows, one sync.
  if (auto failed = exec_sql(store, "BEGIN")) return Unexpected{failed->text};
  std::size_t copied = 0;
  // A row that breaks the schema stays in the kept file only.
  auto copy = [&] {
    if (insert.run() && sqlite3_changes(store) > 0) ++copied;
  };
  // The store's only table: every leaf row of the right shape is a clip.
  // Its id is the rowid (the record holds NULL for it); the values are
  // bound, never written into the statement.
  std::unordered_set<std::int64_t> refused;
  LeafReadReport leaves = read_leaf_page_rows(kept, kColumnCount, [&](const PageRow& row) {
    for (std::size_t i = 0; i < row.values.size(); ++i) {
      if (number_in_a_text_column(i, row.values[i].type)) {
        refused.insert(row.rowid);
        return;
      }
    }
    insert.reset();
    insert.bind_i64(1, row.rowid);
    for (int i = 1; i < kColumnCount && static_cast<std::size_t>(i) < row.values.size(); ++i)
      bind_page_value(insert, i + 1, row.values[i]);
    copy();
  });
  leaves.doubtful.insert(refused.begin(), refused.end());
  if (leaves.header_agrees) copy_walked_rows(kept, insert, copy, leaves.doubtful);
  if (auto failed = exec_sql(store, "COMMIT")) return Unexpected{failed->text};
  return copied;
}

// The salvage of a damaged store is written under the first name, and takes
// the second once committed, closed and on the disk: a start that finds the
// first removes it, one that finds the second puts it in the store's place.
std::filesystem::path salvage_in_progress(const std::filesystem::path& file) { return file.string() + ".salvage-new"; }
std::filesystem::path salvage_done(const std::filesystem::path& file) { return file.string() + ".salvage"; }

}  // namespace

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
    if (!failed) failed = exec_sql(salvage.db, kSchema);
    if (!failed) failed = exec_sql(salvage.db, "PRAGMA journal_mode = DELETE");
    if (failed) return Unexpected{failed->text};
    copied = salvage_rows(kept, salvage.db);
    if (!copied) return copied;
    if (sqlite3_close(salvage.release()) != SQLITE_OK) return Unexpected{"cannot close " + building.string()};
  }
  for (const char* suffix : kCompanions) {
    if (lexists(building.string() + suffix)) return Unexpected{building.string() + suffix + " was left behind"};
  }
  if (auto synced = sync_to_disk(building); !synced) return Unexpected{building.string() + ": " + synced.error()};
  if (std::rename(building.c_str(), salvage_done(file).c_str()) != 0)
    return Unexpected{salvage_done(file).string() + ": " + os_error_text(errno)};
  if (auto synced = sync_to_disk(file.parent_path()); !synced) return Unexpected{synced.error()};
  return copied;
}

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
  if (auto synced = sync_to_disk(file.parent_path()); !synced) return Unexpected{synced.error()};
  return *kept;
}

Expected<void> install_salvage(const std::filesystem::path& file) {
  for (const char* suffix : kCompanions) {
    const std::string companion = file.string() + suffix;
    if (::unlink(companion.c_str()) != 0 && errno != ENOENT) return Unexpected{companion + ": " + os_error_text(errno)};
  }
  if (std::rename(salvage_done(file).c_str(), file.c_str()) != 0)
    return Unexpected{salvage_done(file).string() + ": " + os_error_text(errno)};
  // The rename is done whether or not its flush holds: after a power cut the
  // next start finds the store or the finished salvage and puts that in place.
  static_cast<void>(sync_to_disk(file.parent_path()));
  return {};
}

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

}  // namespace quendaro
