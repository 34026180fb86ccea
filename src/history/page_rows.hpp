#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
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

// Reads the rows of an SQLite file straight from its table leaf pages, for a
// file whose tables cannot be walked from their roots: a damaged page then
// loses only its own rows. The committed pages of the write-ahead log beside
// the file ("-wal") are read over those of the file, as SQLite would; the
// schema page (page 1) and the pages of the free list are skipped, so rows
// already deleted do not come back. Every length and page number read from
// the file is checked against the file; a cell that does not fit is
// skipped. Calls `row` with each row of at most `max_columns` values.
void read_leaf_page_rows(const std::filesystem::path& file, std::size_t max_columns,
                         const std::function<void(const PageRow&)>& row);

}  // namespace quendaro
