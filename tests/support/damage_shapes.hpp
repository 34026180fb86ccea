#pragma once

// Shapes of damage met in the field, each applied to one store of the
// program's own table whose every text names its clip: shared by the
// damaged-store tests, which check what a start keeps of each, and the
// benchmark of a start on each.

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "history/store_file.hpp"
#include "support/temp_dir.hpp"

namespace quendaro::testing {

// A store's files by name: the store, and its log when it has one.
using StoreFiles = std::map<std::string, std::string>;

inline void write_store_files(const std::filesystem::path& dir, const StoreFiles& files) {
  for (const auto& [name, bytes] : files) write_bytes(dir / name, bytes);
}

// A text that names its clip over its whole length, so that a row holding
// bytes of another row or page, or of its own twice, or zeros, shows.
// Lengths vary from a few dozen bytes to three pages, so that some rows
// overflow onto one page and some onto two.
inline std::string own_text(std::uint64_t id) {
  const std::size_t length = 40 + (id * 2654435761u) % 12000;
  // Written in place: thousands of these are made and checked per test, also
  // in unoptimised sanitizer builds.
  std::string text(length + 64, '\0');
  char* at = text.data();
  auto put = [&](std::string_view part) { at = std::copy(part.begin(), part.end(), at); };
  auto number = [&](std::uint64_t value) { at = std::to_chars(at, at + 20, value).ptr; };
  put("clip ");
  number(id);
  put(" ");
  // Each mark also counts, so that no stretch of the text repeats another.
  for (std::uint64_t n = 0; static_cast<std::size_t>(at - text.data()) < length; ++n) {
    put("<");
    number(id);
    put(".");
    number(n);
    put(">");
  }
  text.resize(static_cast<std::size_t>(at - text.data()));
  return text;
}

inline constexpr int kShapeClips = 3000;
inline constexpr std::size_t kShapePage = 4096;

namespace shapes_detail {

class Db {
 public:
  Db(const std::filesystem::path& file, int flags) {
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open " + file.string());
  }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  sqlite3* get() const { return db_; }
  void exec(const std::string& sql) const {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string text = error ? error : "";
      sqlite3_free(error);
      throw std::runtime_error(text + ": " + sql);
    }
  }
  // The first column of the first row as text; throws when there is none.
  std::string scalar(const std::string& sql) const {
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    bool found = false;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt, 0);
      out = text ? reinterpret_cast<const char*>(text) : "";
      found = true;
    }
    sqlite3_finalize(stmt);
    if (!found) throw std::runtime_error("no row for " + sql);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

inline std::uint32_t get16(const std::string& b, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b.at(at))) << 8) |
         static_cast<std::uint8_t>(b.at(at + 1));
}
inline std::uint32_t get32(const std::string& b, std::size_t at) { return (get16(b, at) << 16) | get16(b, at + 2); }
inline void put16(std::string& b, std::size_t at, std::uint32_t v) {
  b.at(at) = static_cast<char>(v >> 8);
  b.at(at + 1) = static_cast<char>(v);
}
inline void put32(std::string& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v >> 16);
  put16(b, at + 2, v & 0xffff);
}
inline std::string varint(std::uint64_t v) {
  std::string out;
  out.insert(out.begin(), static_cast<char>(v & 0x7f));
  for (v >>= 7; v != 0; v >>= 7) out.insert(out.begin(), static_cast<char>(0x80 | (v & 0x7f)));
  return out;
}
inline std::uint64_t read_varint(const std::string& b, std::size_t& at) {
  std::uint64_t value = 0;
  for (int i = 0; i < 9; ++i) {
    const auto byte = static_cast<std::uint8_t>(b.at(at++));
    if (i == 8) return (value << 8) | byte;
    value = (value << 7) | (byte & 0x7f);
    if ((byte & 0x80) == 0) break;
  }
  return value;
}

}  // namespace shapes_detail

// The undamaged store every shape starts from, in a folder of its own where
// its pages can be looked up.
struct ShapeStore {
  std::filesystem::path file;
  StoreFiles files;
  std::uint64_t root = 0;  // the clips table's root page

  // The first column of the first row of `sql` over the undamaged store,
  // read as SQLite reads it (the log over the file), leaving it as it is.
  std::string lookup(const std::string& sql) const { return shapes_detail::Db(file, SQLITE_OPEN_READONLY).scalar(sql); }
  std::uint64_t page_of(const std::string& where) const {
    return std::stoull(
        lookup("SELECT pageno FROM dbstat WHERE name = 'clips' AND " + where + " ORDER BY pageno LIMIT 1"));
  }
  // The table's leaf pages in the order a walk meets them.
  std::uint64_t leaf_in_tree_order(int n) const {
    return std::stoull(
        lookup("SELECT pageno FROM dbstat WHERE name = 'clips' AND pagetype = 'leaf' ORDER BY path LIMIT 1 OFFSET " +
               std::to_string(n)));
  }
  // The clips whose cells or overflow pages lie on `page`.
  std::size_t clips_on_page(std::uint64_t page) const {
    return std::stoull(
        lookup("SELECT COALESCE(SUM(CASE pagetype WHEN 'leaf' THEN ncell WHEN 'overflow' THEN 1 ELSE 0 END), 0) "
               "FROM dbstat WHERE name = 'clips' AND pageno = " +
               std::to_string(page)));
  }
};

// Makes the store in `dir`: `kShapeClips` clips with their own texts and a
// rich alternative, the newest `logged` of them only in the store's log.
inline ShapeStore make_shape_store(const std::filesystem::path& dir, int logged) {
  using shapes_detail::Db;
  ShapeStore store;
  store.file = dir / "history.sqlite";
  {
    Db db(store.file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    db.exec(kSchema);
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db.get(),
                           "INSERT INTO clips (id, kind, text, html, file_paths, copied_at) "
                           "VALUES (?1, 'text', ?2, ?3, '[]', ?4)",
                           -1, &insert, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot prepare the insert");
    auto add = [&](int from, int to) {
      db.exec("BEGIN");
      for (int id = from; id < to; ++id) {
        const std::string text = own_text(static_cast<std::uint64_t>(id));
        const std::string html = "<b>" + std::to_string(id) + "</b>";
        sqlite3_bind_int64(insert, 1, id);
        sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, html.data(), static_cast<int>(html.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 4, 1000 + id);
        if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("cannot insert clip " + std::to_string(id));
        sqlite3_reset(insert);
      }
      db.exec("COMMIT");
    };
    add(0, kShapeClips - logged);
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    if (logged == 0) {
      db.exec("PRAGMA journal_mode = DELETE");
    } else {
      add(kShapeClips - logged, kShapeClips);
      // The log stays as a crash leaves it.
      sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    sqlite3_finalize(insert);
  }
  store.files["history.sqlite"] = read_bytes(store.file);
  if (logged > 0) store.files["history.sqlite-wal"] = read_bytes(store.file.string() + "-wal");
  store.root = std::stoull(store.lookup("SELECT rootpage FROM sqlite_master WHERE name = 'clips'"));
  return store;
}

struct DamageShape {
  const char* name;
  int logged;  // clips of the store that only its log holds
  void (*damage)(const ShapeStore&, StoreFiles&);
  // Clips a start must keep: all but those the damage took.
  std::size_t (*at_least)(const ShapeStore&);
};

// The shape's name where a test prints it.
inline void PrintTo(const DamageShape& shape, std::ostream* os) { *os << shape.name; }

namespace shapes_detail {

inline std::string& main_file(StoreFiles& files) { return files.at("history.sqlite"); }

inline void zero_page(std::string& b, std::uint64_t page) {
  b.replace((page - 1) * kShapePage, kShapePage, std::string(kShapePage, '\0'));
}

inline std::size_t most(const ShapeStore&) { return kShapeClips * 95 / 100; }

// All but the clips on the page the file's end now cuts through.
inline std::size_t all_but_the_cut_page(const ShapeStore& s) {
  const std::uint64_t last = s.files.at("history.sqlite").size() / kShapePage;
  return kShapeClips - s.clips_on_page(last);
}

// The local bytes SQLite keeps of a table leaf cell's payload on the page.
inline std::uint64_t local_payload(std::uint64_t payload) {
  const std::uint64_t usable = kShapePage;
  const std::uint64_t max_local = usable - 35;
  if (payload <= max_local) return payload;
  const std::uint64_t min_local = (usable - 12) * 32 / 255 - 23;
  const std::uint64_t here = min_local + (payload - min_local) % (usable - 4);
  return here > max_local ? min_local : here;
}

// Where, in the file, the first overflow page number of cell `cell` of leaf
// page `leaf` is written.
inline std::size_t overflow_pointer_at(const std::string& b, std::uint64_t leaf, std::uint32_t cell) {
  const std::size_t page = (leaf - 1) * kShapePage;
  std::size_t at = page + get16(b, page + 8 + 2 * cell);
  const std::uint64_t payload = read_varint(b, at);
  read_varint(b, at);  // the rowid
  return at + local_payload(payload);
}

// One leaf page crafted over a leaf of the table: a thousand cells that all
// point at one cell, whose payload overflows to a page that names itself as
// the next; that page was the first of another row's overflow pages, whose
// chain now loops.
inline void craft_overflow_loop(const ShapeStore& s, StoreFiles& files) {
  std::string& bytes = main_file(files);
  const std::uint64_t leaf = s.leaf_in_tree_order(1500);
  // The first overflow page of a row that has more than one.
  const std::uint64_t looping = s.page_of(
      "pagetype = 'overflow' AND path LIKE '%+000000' AND "
      "substr(path, 1, length(path) - 6) || '000001' IN (SELECT path FROM dbstat WHERE name = 'clips')");
  constexpr std::uint64_t kText = 455 + 4092 * 24;  // leaves 489 bytes on the page
  // The table's seventeen columns: a four-byte kind, the long text, "[]" as
  // the paths, an eight-byte time, link_image 0, the others NULL.
  const std::uint64_t types[] = {0, 21, 13 + 2 * kText, 0, 0, 0, 0, 0, 17, 0, 0, 6, 0, 0, 8, 0, 0};
  std::string header;
  for (std::uint64_t type : types) header += varint(type);
  header = varint(header.size() + 1) + header;
  const std::uint64_t payload = header.size() + 4 + kText + 2 + 8;
  const std::size_t local = 489;
  std::string cell = varint(payload) + varint(5000) + header + "text" + own_text(5000);
  cell.resize(cell.size() - (header.size() + 4 + own_text(5000).size()) + local);
  cell += std::string(4, '\0');
  put32(cell, cell.size() - 4, static_cast<std::uint32_t>(looping));
  std::string page(kShapePage, '\0');
  const std::size_t at = kShapePage - cell.size();
  page[0] = 0x0d;
  put16(page, 3, 1000);
  put16(page, 5, static_cast<std::uint32_t>(at));
  for (std::size_t i = 0; i < 1000; ++i) put16(page, 8 + 2 * i, static_cast<std::uint32_t>(at));
  page.replace(at, cell.size(), cell);
  bytes.replace((leaf - 1) * kShapePage, kShapePage, page);
  put32(bytes, (looping - 1) * kShapePage, static_cast<std::uint32_t>(looping));
}

// The leaf page of a cell by its dbstat path (the leaf's path and the
// cell's number in three hexadecimal digits), and the cell's number.
inline std::pair<std::uint64_t, std::uint32_t> leaf_of_cell(const ShapeStore& s, const std::string& cell) {
  const std::string leaf_path = cell.substr(0, cell.size() - 3);
  return {std::stoull(s.lookup("SELECT pageno FROM dbstat WHERE path = '" + leaf_path + "'")),
          static_cast<std::uint32_t>(std::stoul(cell.substr(cell.size() - 3), nullptr, 16))};
}

// One row's first overflow page number pointed at the first overflow page
// of another row whose chain is as long: both chains hold the same pages.
// The root is zeroed unless asked otherwise, so that the rows are read from
// the pages.
struct SharedChain {
  std::uint64_t leaf = 0;        // of the row pointed elsewhere
  std::uint64_t other_leaf = 0;  // of the row whose chain it now shares
  std::uint64_t first = 0;       // the shared chain's first page
};

inline SharedChain share_an_overflow_chain(const ShapeStore& s, std::string& bytes, bool zero_the_root = true) {
  // Cells whose chains are two pages long; by dbstat's path of an overflow
  // page: the cell's path, "+" and the page's place in the chain.
  const std::string chains =
      "SELECT substr(path, 1, length(path) - 7) AS cell, COUNT(*) AS pages, "
      "MIN(CASE WHEN path LIKE '%+000000' THEN pageno END) AS first "
      "FROM dbstat WHERE name = 'clips' AND pagetype = 'overflow' GROUP BY cell HAVING pages = 2 ORDER BY cell";
  const auto [leaf, cell] = leaf_of_cell(s, s.lookup("SELECT cell FROM (" + chains + ") LIMIT 1 OFFSET 100"));
  const std::string owner = s.lookup("SELECT cell FROM (" + chains + ") LIMIT 1 OFFSET 600");
  const std::uint64_t shared = std::stoull(s.lookup("SELECT first FROM (" + chains + ") LIMIT 1 OFFSET 600"));
  put32(bytes, overflow_pointer_at(bytes, leaf, cell), static_cast<std::uint32_t>(shared));
  if (zero_the_root) zero_page(bytes, s.root);
  return {leaf, leaf_of_cell(s, owner).first, shared};
}

// A leaf page's start of cell content moved into its cell pointers: SQLite
// still reads its cells, but the page no longer reads as a page.
inline void move_content_start(std::string& bytes, std::uint64_t leaf) {
  const std::size_t page = (leaf - 1) * kShapePage;
  put16(bytes, page + 5, 8 + 2 * get16(bytes, page + 3) - 2);
}

// A leaf page's count of fragmented bytes off by one.
inline void miscount_fragments(std::string& bytes, std::uint64_t leaf) {
  char& fragments = bytes[(leaf - 1) * kShapePage + 7];
  fragments = static_cast<char>(fragments + 1);
}

// A row of a chain of two pages or more whose last page lies after its
// leaf, halfway through the file: its cell's path, its leaf and that page.
inline constexpr const char* kCutRowQuery =
    "WITH d AS MATERIALIZED (SELECT path, pageno, pagetype FROM dbstat WHERE name = 'clips') "
    "SELECT o.cell AS cell, l.pageno AS leaf, o.last AS last FROM "
    "(SELECT substr(path, 1, length(path) - 7) AS cell, MAX(pageno) AS last, COUNT(*) AS pages FROM d "
    "WHERE pagetype = 'overflow' GROUP BY cell) o "
    "JOIN d l ON l.pagetype = 'leaf' AND l.path = substr(o.cell, 1, length(o.cell) - 3) "
    "WHERE o.pages >= 2 AND o.last > l.pageno ORDER BY o.last LIMIT 1 OFFSET 300";

// The clips that lie wholly before the page a cut leaves out first, but for
// those of the leaf `leaf`.
inline std::size_t clips_before(const ShapeStore& s, std::uint64_t cut, std::uint64_t leaf) {
  const std::string before = std::to_string(cut);
  const std::string other = std::to_string(leaf);
  return std::stoull(s.lookup(
      "WITH d AS MATERIALIZED (SELECT path, pageno, pagetype, ncell FROM dbstat WHERE name = 'clips'), "
      "o AS MATERIALIZED (SELECT substr(path, 1, length(path) - 7) AS cell, MAX(pageno) AS last FROM d "
      "WHERE pagetype = 'overflow' GROUP BY cell), "
      "l AS MATERIALIZED (SELECT path, pageno, ncell FROM d WHERE pagetype = 'leaf') "
      "SELECT (SELECT SUM(ncell) FROM l WHERE pageno < " +
      before + " AND pageno != " + other +
      ") - (SELECT COUNT(*) FROM o JOIN l ON l.path = substr(o.cell, 1, length(o.cell) - 3) WHERE l.pageno < " +
      before + " AND l.pageno != " + other + " AND o.last >= " + before + ")"));
}

// The file cut at the page end before the last overflow page of a row whose
// leaf lies before the cut; and that leaf's start of cell content moved.
inline void cut_before_the_last_overflow_page(const ShapeStore& s, StoreFiles& files) {
  std::string& bytes = main_file(files);
  const std::uint64_t cut = std::stoull(s.lookup(std::string("SELECT last FROM (") + kCutRowQuery + ")"));
  move_content_start(bytes, std::stoull(s.lookup(std::string("SELECT leaf FROM (") + kCutRowQuery + ")")));
  bytes.resize((cut - 1) * kShapePage);
}

// The log's header names a page size its frames were not written with; its
// checksum is made to hold. The root is zeroed, so that the rows are read
// from the pages.
inline void log_page_size_not_its_frames(const ShapeStore& s, StoreFiles& files) {
  std::string& log = files.at("history.sqlite-wal");
  put32(log, 8, 1024);
  const bool big_endian = (get32(log, 0) & 1) != 0;
  auto word = [&](std::size_t at) {
    const std::uint32_t be = get32(log, at);
    return big_endian ? be : __builtin_bswap32(be);
  };
  std::uint32_t s0 = 0, s1 = 0;
  for (std::size_t i = 0; i < 24; i += 8) {
    s0 += word(i) + s1;
    s1 += word(i + 4) + s0;
  }
  put32(log, 24, s0);
  put32(log, 28, s1);
  zero_page(main_file(files), s.root);
}

// Where, in the file, the record header gives the type of column `column`
// of the first cell of a leaf page far along the table; the type there must
// be `expected` (a one-byte type).
inline std::size_t value_type_at(const ShapeStore& s, const std::string& bytes, int column, char expected) {
  const std::uint64_t leaf = s.leaf_in_tree_order(700);
  const std::size_t page = (leaf - 1) * kShapePage;
  std::size_t at = page + get16(bytes, page + 8);  // the page's first cell
  read_varint(bytes, at);                          // the payload's size
  read_varint(bytes, at);                          // the rowid
  read_varint(bytes, at);                          // the record header's size
  for (int before = 0; before < column; ++before) read_varint(bytes, at);
  if (bytes[at] != expected) throw std::runtime_error("column " + std::to_string(column) + " has another type");
  return at;
}

// The type of one row's `copied_at` made a byte shorter: its values now end
// a byte before its payload does, and read as other values. The root is
// zeroed, so that the rows are read from the pages.
inline void shorten_a_value_type(const ShapeStore& s, StoreFiles& files) {
  std::string& bytes = main_file(files);
  // Times of 1000 and more are two-byte integers (type 2).
  bytes[value_type_at(s, bytes, 11, 2)] = 1;
  zero_page(bytes, s.root);
}

// The type of one row's `file_paths`, "[]" (type 17), made a two-byte
// integer: the record still fills its payload, with a number where a text
// belongs.
inline void make_a_text_a_number(const ShapeStore& s, StoreFiles& files) {
  std::string& bytes = main_file(files);
  bytes[value_type_at(s, bytes, 8, 17)] = 2;
}

inline void cut_inside_the_last_page(const ShapeStore&, StoreFiles& files) {
  std::string& bytes = main_file(files);
  bytes.resize(bytes.size() - 1000);
}

}  // namespace shapes_detail

inline const std::vector<DamageShape>& damage_shapes() {
  using namespace shapes_detail;
  static const std::vector<DamageShape> shapes = {
      {"root_zeroed", 0, [](const ShapeStore& s, StoreFiles& f) { zero_page(main_file(f), s.root); }, most},
      {"subtree_orphaned", 0,
       [](const ShapeStore& s, StoreFiles& f) {
         // The root names its second child in place of its first.
         std::string& b = main_file(f);
         const std::size_t page = (s.root - 1) * kShapePage;
         put32(b, page + get16(b, page + 12), get32(b, page + get16(b, page + 14)));
       },
       most},
      {"inner_page_swapped_with_a_leaf", 0,
       [](const ShapeStore& s, StoreFiles& f) {
         std::string& b = main_file(f);
         const std::uint64_t inner = s.page_of("pagetype = 'internal' AND path != '/'");
         const std::uint64_t leaf = s.page_of("pagetype = 'leaf'");
         const std::string inner_bytes = b.substr((inner - 1) * kShapePage, kShapePage);
         b.replace((inner - 1) * kShapePage, kShapePage, b.substr((leaf - 1) * kShapePage, kShapePage));
         b.replace((leaf - 1) * kShapePage, kShapePage, inner_bytes);
       },
       most},
      {"leaf_rows_again_then_a_zeroed_leaf", 0,
       [](const ShapeStore& s, StoreFiles& f) {
         // A walk reads ids far along, then low ones again, then breaks.
         std::string& b = main_file(f);
         const std::uint64_t first = s.leaf_in_tree_order(0);
         const std::uint64_t later = s.leaf_in_tree_order(1200);
         const std::uint64_t next = s.leaf_in_tree_order(1201);
         b.replace((later - 1) * kShapePage, kShapePage, b.substr((first - 1) * kShapePage, kShapePage));
         zero_page(b, next);
       },
       most},
      {"page_size_512", 0, [](const ShapeStore&, StoreFiles& f) { put16(main_file(f), 16, 512); }, most},
      {"page_size_32768", 0, [](const ShapeStore&, StoreFiles& f) { put16(main_file(f), 16, 32768); }, most},
      {"truncated_at_70_percent", 0,
       [](const ShapeStore&, StoreFiles& f) { main_file(f).resize(main_file(f).size() * 7 / 10); },
       [](const ShapeStore&) -> std::size_t { return kShapeClips / 2; }},
      {"overflow_loop", 0, craft_overflow_loop, most},
      // An unknown schema format number: SQLite refuses the whole file.
      {"header_format_number", 0, [](const ShapeStore&, StoreFiles& f) { put32(main_file(f), 44, 28); }, most},
      // A write version SQLite does not know: it opens the file read-only.
      {"header_write_version", 0, [](const ShapeStore&, StoreFiles& f) { main_file(f)[18] = 3; }, most},
      // One letter of a column's name in the table's text on the first page.
      {"table_text", 0,
       [](const ShapeStore&, StoreFiles& f) {
         std::string& b = main_file(f);
         const std::size_t at = b.find("masked TEXT");
         if (at == std::string::npos || at >= kShapePage) throw std::runtime_error("no table text on page 1");
         b[at + 5] = 'x';
       },
       most},
      {"cut_inside_the_last_page", 0, cut_inside_the_last_page, all_but_the_cut_page},
      {"cut_inside_the_last_page_with_a_log", 100, cut_inside_the_last_page, all_but_the_cut_page},
      {"two_chains_share_overflow_pages", 0,
       [](const ShapeStore& s, StoreFiles& f) { share_an_overflow_chain(s, main_file(f)); }, most},
      // The other row's leaf no longer reads as a page: its chain still
      // belongs to it.
      {"two_chains_share_overflow_pages_the_other_leaf_miscounted", 0,
       [](const ShapeStore& s, StoreFiles& f) {
         miscount_fragments(main_file(f), share_an_overflow_chain(s, main_file(f)).other_leaf);
       },
       most},
      // The other row's leaf zeroed, so that no cell names the shared chain;
      // an inner page of the table names its page as a child.
      {"two_chains_share_overflow_pages_the_other_leaf_zeroed_an_inner_page_names_it", 0,
       [](const ShapeStore& s, StoreFiles& f) {
         std::string& b = main_file(f);
         const SharedChain shared = share_an_overflow_chain(s, b);
         zero_page(b, shared.other_leaf);
         const std::uint64_t inner = s.page_of("pagetype = 'internal' AND path != '/'");
         put32(b, (inner - 1) * kShapePage + 8, static_cast<std::uint32_t>(shared.first));
       },
       most},
      // The other row's leaf named as the free list's first page: it is
      // skipped as free, but its cells still claim their chains.
      {"two_chains_share_overflow_pages_the_other_leaf_listed_free", 0,
       [](const ShapeStore& s, StoreFiles& f) {
         std::string& b = main_file(f);
         put32(b, 32, static_cast<std::uint32_t>(share_an_overflow_chain(s, b).other_leaf));
         put32(b, 36, 1);
       },
       most},
      // The row pointed elsewhere is on a leaf that no longer reads as a
      // page, which a walk of the table from the root still reads.
      {"two_chains_share_overflow_pages_the_leaf_content_moved", 0,
       [](const ShapeStore& s, StoreFiles& f) {
         move_content_start(main_file(f), share_an_overflow_chain(s, main_file(f), false).leaf);
       },
       most},
      // With a log, the database's size is the log's: SQLite reads the pages
      // the file lacks as zeros, and a walk of the table reads the row so.
      {"cut_before_a_rows_last_overflow_page_its_leaf_content_moved", 100, cut_before_the_last_overflow_page,
       [](const ShapeStore& s) {
         return clips_before(s, std::stoull(s.lookup(std::string("SELECT last FROM (") + kCutRowQuery + ")")),
                             std::stoull(s.lookup(std::string("SELECT leaf FROM (") + kCutRowQuery + ")")));
       }},
      {"log_page_size_not_its_frames", 100, log_page_size_not_its_frames, most},
      {"a_value_type_shortened", 0, shorten_a_value_type, most},
      {"a_text_made_a_number", 0, make_a_text_a_number, most},
  };
  return shapes;
}

}  // namespace quendaro::testing
