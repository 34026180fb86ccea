#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace quendaro {

// One value of a row as the file stores it.
struct PageValue {
  enum class Type { null, integer, real, text, blob };
  Type type = Type::null;
  std::int64_t integer = 0;
  double real = 0;
  std::string bytes;  // text or blob
};

// A row of a table leaf page: its rowid and its record's values.
struct PageRow {
  std::int64_t rowid = 0;
  std::vector<PageValue> values;
};

// What a read of the leaf pages found besides the rows.
struct LeafReadReport {
  // The page size and reserved bytes of the file's header are those its
  // pages show; when not, SQLite reads the file at the wrong size.
  bool header_agrees = true;
  // Rowids of cells that did not fit their page, whose page did not hold,
  // whose overflow chain did not or met another's: a walk of the table would
  // hand them back with bytes not their own.
  std::unordered_set<std::int64_t> doubtful;
};

// Why SQLite would open the store's file for reading only, when its header
// names a write version SQLite does not know: every write would fail.
std::optional<std::string> unknown_write_version(const std::filesystem::path& file);

// Why the store's file cannot hold every page SQLite will read from it, which
// SQLite would read as zeros: a length that is not a whole number of pages,
// or fewer pages than the header or the log's last commit count, the log
// holding none of those missing. Nothing when the file holds them all, or is
// no database at all (SQLite tells why then).
std::optional<std::string> missing_pages(const std::filesystem::path& file);

// Reads the rows of an SQLite file straight from its table leaf pages, for a
// file whose tables cannot be walked from their roots: a damaged page then
// loses only its own rows. The committed pages of the write-ahead log beside
// the file ("-wal") are read over those of the file, as SQLite would; the
// schema page (page 1) and the pages of the free list are skipped, so rows
// already deleted do not come back. The page size is the one the log's
// committed frames and the pages themselves agree with, not only the
// header's. A page is read only when its cells and free blocks cover it
// exactly, a row only when its record and its overflow chain fill its
// payload exactly (a chain ends at a page seen before or past the file's
// pages) and no other row's chain, nor a page of the trees, shares a page
// with its chain. Calls `row` with each row of at most `max_columns` values.
LeafReadReport read_leaf_page_rows(const std::filesystem::path& file, std::size_t max_columns,
                                   const std::function<void(const PageRow&)>& row);

}  // namespace quendaro
