#include "history/page_rows.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace quendaro {
namespace {

// SQLite's own bound on a string or blob.
constexpr std::uint64_t kMaxPayload = 1'000'000'000;

constexpr std::uint8_t kTableLeaf = 0x0d;

std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// An SQLite varint starting at `at` within [at, end): its value, and `at`
// moved past it; nothing when it runs past the end.
std::optional<std::uint64_t> read_varint(const std::uint8_t*& at, const std::uint8_t* end) {
  std::uint64_t value = 0;
  for (int i = 0; i < 9; ++i) {
    if (at >= end) return std::nullopt;
    const std::uint8_t byte = *at++;
    if (i == 8) return (value << 8) | byte;
    value = (value << 7) | (byte & 0x7f);
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

class FileFd {
 public:
  explicit FileFd(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
    struct stat st;
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~FileFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileFd(const FileFd&) = delete;
  FileFd& operator=(const FileFd&) = delete;

  std::uint64_t size() const { return size_; }
  bool read(std::uint64_t offset, std::uint8_t* into, std::size_t length) const {
    if (offset > size_ || length > size_ - offset) return false;
    std::size_t done = 0;
    while (done < length) {
      ssize_t n = ::pread(fd_, into + done, length - done, static_cast<off_t>(offset + done));
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

bool valid_page_size(std::uint32_t size) { return size >= 512 && size <= 65536 && (size & (size - 1)) == 0; }

constexpr std::uint8_t kIndexInterior = 0x02;
constexpr std::uint8_t kTableInterior = 0x05;
constexpr std::uint8_t kIndexLeaf = 0x0a;

// The bytes of a payload that SQLite keeps on the cell's own page; the rest
// goes to overflow pages.
std::uint64_t local_payload(std::uint64_t payload, std::uint64_t usable, bool table_leaf) {
  const std::uint64_t max_local = table_leaf ? usable - 35 : (usable - 12) * 64 / 255 - 23;
  if (payload <= max_local) return payload;
  const std::uint64_t min_local = (usable - 12) * 32 / 255 - 23;
  const std::uint64_t here = min_local + (payload - min_local) % (usable - 4);
  return here > max_local ? min_local : here;
}

struct Cell {
  std::uint32_t payload_at = 0;  // where the payload starts in the page
  std::uint64_t payload = 0;     // the payload's size
  std::int64_t rowid = 0;
};

// The cells of the b-tree page `page`, read with `usable` bytes, when they,
// its free blocks and its fragments cover its content area exactly, as
// SQLite keeps every page; nothing when not (a page of another size, of
// other bytes, or damaged).
std::optional<std::vector<Cell>> page_cells(const std::uint8_t* page, std::uint32_t usable) {
  const std::uint8_t type = page[0];
  if (type != kTableLeaf && type != kTableInterior && type != kIndexLeaf && type != kIndexInterior) return std::nullopt;
  const bool leaf = type == kTableLeaf || type == kIndexLeaf;
  const std::uint32_t header = leaf ? 8 : 12;
  const std::uint32_t count = be16(page + 3);
  std::uint32_t content = be16(page + 5);
  if (content == 0) content = 65536;
  if (header + 2 * count > content || content > usable) return std::nullopt;

  struct Span {
    std::uint32_t from, to;
  };
  std::vector<Span> spans;
  std::vector<Cell> cells;
  bool fits = true;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t offset = be16(page + header + 2 * i);
    if (offset < content || offset >= usable) {
      fits = false;
      continue;
    }
    const std::uint8_t* at = page + offset;
    const std::uint8_t* end = page + usable;
    Cell cell;
    std::uint64_t size = 0;
    if (type == kTableInterior) {
      at += 4;
      if (at > end || !read_varint(at, end)) return std::nullopt;
      size = static_cast<std::uint64_t>(at - (page + offset));
    } else {
      if (type == kIndexInterior) at += 4;
      if (at > end) return std::nullopt;
      auto payload = read_varint(at, end);
      std::optional<std::uint64_t> rowid = 0;
      if (type == kTableLeaf) rowid = read_varint(at, end);
      if (!payload || !rowid || *payload > kMaxPayload) {
        fits = false;
        continue;
      }
      const std::uint64_t local = local_payload(*payload, usable, type == kTableLeaf);
      size = static_cast<std::uint64_t>(at - (page + offset)) + local + (local < *payload ? 4 : 0);
      cell = Cell{static_cast<std::uint32_t>(at - page), *payload, static_cast<std::int64_t>(*rowid)};
    }
    size = std::max<std::uint64_t>(size, 4);
    if (offset + size > usable) {
      fits = false;
      continue;
    }
    spans.push_back({offset, static_cast<std::uint32_t>(offset + size)});
    cells.push_back(cell);
  }
  // Free blocks: a chain in rising order inside the content area.
  for (std::uint32_t block = be16(page + 1), floor = content; block != 0 && fits;) {
    if (block < floor || block + 4 > usable) return std::nullopt;
    const std::uint32_t size = be16(page + block + 2);
    if (size < 4 || block + size > usable) return std::nullopt;
    spans.push_back({block, block + size});
    floor = block + size;
    block = be16(page + block);
  }
  if (!fits) return std::nullopt;
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
  std::uint64_t covered = page[7];
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (i > 0 && spans[i].from < spans[i - 1].to) return std::nullopt;
    covered += spans[i].to - spans[i].from;
  }
  if (covered != usable - content) return std::nullopt;
  return cells;
}

// The pages an interior page names as its children: each cell's and the
// rightmost.
std::vector<std::uint32_t> interior_children(const std::uint8_t* page, std::uint32_t usable) {
  std::vector<std::uint32_t> children{be32(page + 8)};
  const std::uint32_t count = be16(page + 3);
  for (std::uint32_t i = 0; i < count && 12 + 2 * i + 2 <= usable; ++i) {
    const std::uint32_t offset = be16(page + 12 + 2 * i);
    if (offset + 4 <= usable) children.push_back(be32(page + offset));
  }
  return children;
}

// The committed frames of a write-ahead log: each page's newest committed
// copy, at the page size of the log's header.
struct LogFrames {
  std::uint32_t page_size = 0;
  std::uint32_t committed_pages = 0;  // the database's size in pages after the last commit; 0 for none
  std::unordered_map<std::uint64_t, std::uint64_t> frames;  // page -> offset of its data in the log
};

// Frames count only up to the last commit whose salts and running checksum
// agree with the log's header, as SQLite reads the log.
// A log's header, read into `header`: its page size, when it is a log's.
std::optional<std::uint32_t> read_log_header(const FileFd& wal, std::uint8_t (&header)[32]) {
  if (!wal.read(0, header, sizeof header)) return std::nullopt;
  const std::uint32_t magic = be32(header);
  const std::uint32_t size = be32(header + 8);
  if ((magic != 0x377f0682 && magic != 0x377f0683) || !valid_page_size(size)) return std::nullopt;
  return size;
}

LogFrames read_log_frames(const FileFd& wal) {
  LogFrames log;
  std::uint8_t header[32];
  const auto read_size = read_log_header(wal, header);
  if (!read_size) return log;
  const std::uint32_t size = *read_size;
  const bool big_endian = (be32(header) & 1) != 0;
  std::uint32_t s0 = 0, s1 = 0;
  auto sum = [&](const std::uint8_t* data, std::size_t length) {
    for (std::size_t i = 0; i + 8 <= length; i += 8) {
      const std::uint32_t x0 = big_endian ? be32(data + i) : le32(data + i);
      const std::uint32_t x1 = big_endian ? be32(data + i + 4) : le32(data + i + 4);
      s0 += x0 + s1;
      s1 += x1 + s0;
    }
  };
  sum(header, 24);
  if (s0 != be32(header + 24) || s1 != be32(header + 28)) return log;
  log.page_size = size;
  std::unordered_map<std::uint64_t, std::uint64_t> pending;
  std::vector<std::uint8_t> frame(24 + size);
  for (std::uint64_t offset = 32; wal.read(offset, frame.data(), frame.size()); offset += frame.size()) {
    if (std::memcmp(frame.data() + 8, header + 16, 8) != 0) break;  // salts of an older log
    sum(frame.data(), 8);
    sum(frame.data() + 24, size);
    if (s0 != be32(frame.data() + 16) || s1 != be32(frame.data() + 20)) break;
    const std::uint32_t page = be32(frame.data());
    if (page == 0) break;
    pending[page] = offset + 24;
    if (const std::uint32_t pages_after_commit = be32(frame.data() + 4); pages_after_commit != 0) {
      for (const auto& [number, at] : pending) log.frames[number] = at;
      pending.clear();
      log.committed_pages = pages_after_commit;
    }
  }
  return log;
}

// The largest database size any commit frame of the log claims, its
// checksums unread: at least the size its last valid commit gives.
std::uint64_t largest_claimed_size(const FileFd& wal) {
  std::uint8_t header[32];
  const auto size = read_log_header(wal, header);
  if (!size) return 0;
  std::uint64_t largest = 0;
  std::uint8_t frame[24];
  for (std::uint64_t offset = 32; wal.read(offset, frame, sizeof frame); offset += 24 + *size) {
    if (std::memcmp(frame + 8, header + 16, 8) != 0 || be32(frame) == 0) break;
    largest = std::max<std::uint64_t>(largest, be32(frame + 4));
  }
  return largest;
}

// The pages of the file with the log's committed frames over them.
class Pages {
 public:
  explicit Pages(const std::filesystem::path& file) : db_(file), wal_(file.string() + "-wal") {
    std::uint8_t header[100];
    const bool has_header = db_.read(0, header, sizeof header) && std::memcmp(header, "SQLite format 3", 16) == 0;
    std::uint32_t header_size = 0;
    std::uint32_t header_reserved = 0;
    if (has_header) {
      header_size = be16(header + 16);
      if (header_size == 1) header_size = 65536;
      header_reserved = header[20];
    }
    // A log whose header checksum holds names the size its frames were
    // written with; else the size at which the file's pages read as pages.
    read_log();
    choose_layout(header_size, header_reserved);
    header_agrees_ = has_header && header_size == page_size_ && header_reserved == reserved_;
    // Pages the file or the log holds, but none past the size of the last
    // commit in the log: pages a shrinking commit (a clear's rebuild) cut
    // off still hold old rows in the file.
    page_count_ = db_.size() / page_size_;
    for (const auto& [number, at] : log_frames_) page_count_ = std::max(page_count_, number);
    if (committed_pages_ != 0) page_count_ = std::min<std::uint64_t>(page_count_, committed_pages_);
    // The free list starts in the header of page 1 as the log last wrote it.
    std::vector<std::uint8_t> first;
    if (read(1, first) && std::memcmp(first.data(), "SQLite format 3", 16) == 0)
      read_free_list(be32(first.data() + 32));
  }

  std::uint32_t page_size() const { return page_size_; }
  std::uint32_t usable() const { return usable_; }
  std::uint64_t count() const { return page_count_; }
  bool is_free(std::uint64_t page) const { return free_.contains(page); }
  bool header_agrees() const { return header_agrees_; }

  // The page the end of a cut file runs through, the rest read as zeros as
  // SQLite reads it; false when the file ends at a page's end, or when the
  // log holds that page or the database ends before it.
  bool read_cut_page(std::vector<std::uint8_t>& into) const {
    const std::uint64_t whole = db_.size() / page_size_;
    const std::uint64_t rest = db_.size() % page_size_;
    // SQLite counts a page the file holds only in part, unless the log's
    // last commit ends the database before it.
    const std::uint64_t cut = whole + 1;
    if (rest == 0 || log_frames_.contains(cut) || (committed_pages_ != 0 && cut > committed_pages_)) return false;
    into.assign(page_size_, 0);
    return db_.read(whole * page_size_, into.data(), rest);
  }

  // The first `length` bytes of page `number`.
  bool read_head(std::uint64_t number, std::uint8_t* into, std::size_t length) const {
    if (number == 0 || number > page_count_) return false;
    if (auto frame = log_frames_.find(number); frame != log_frames_.end())
      return wal_.read(frame->second, into, length);
    return db_.read((number - 1) * page_size_, into, length);
  }

  // Page `number` (from 1) into `into` (page_size bytes).
  bool read(std::uint64_t number, std::vector<std::uint8_t>& into) const {
    if (number == 0 || number > page_count_) return false;
    into.resize(page_size_);
    if (auto frame = log_frames_.find(number); frame != log_frames_.end())
      return wal_.read(frame->second, into.data(), page_size_);
    return db_.read((number - 1) * page_size_, into.data(), page_size_);
  }

 private:
  // The share of pages, spread over the file, that read as whole b-tree
  // pages at `size` bytes with `reserved` of them unused.
  double pages_that_hold(std::uint32_t size, std::uint32_t reserved) const {
    const std::uint64_t pages = db_.size() / size;
    if (pages < 2) return 0;
    const std::uint64_t step = std::max<std::uint64_t>(1, (pages - 1) / 256);
    std::vector<std::uint8_t> page(size);
    std::uint64_t looked = 0, held = 0;
    for (std::uint64_t number = 2; number <= pages; number += step) {
      if (!db_.read((number - 1) * size, page.data(), size)) break;
      ++looked;
      if (page_cells(page.data(), size - reserved)) ++held;
    }
    return looked == 0 ? 0 : static_cast<double>(held) / static_cast<double>(looked);
  }

  // Two damaged header bytes must not make every page read at the wrong
  // size: the header's size and reserved bytes are taken only when no other
  // standard layout fits the pages better.
  void choose_layout(std::uint32_t header_size, std::uint32_t header_reserved) {
    double best = -1;
    for (std::uint32_t size = 512; size <= 65536; size *= 2) {
      if (page_size_ != 0 && size != page_size_) continue;  // the log's size
      for (std::uint32_t reserved : {header_reserved, 0u}) {
        if (size < reserved + 480) continue;
        double share = pages_that_hold(size, reserved);
        // Ties go to the header's layout, then to one the file's length fits.
        if (size == header_size && reserved == header_reserved) share += 1e-9;
        if (db_.size() % size == 0) share += 1e-10;
        if (share > best) {
          best = share;
          chosen_size_ = size;
          reserved_ = reserved;
        }
      }
    }
    if (best < 1e-6) {
      // Nothing reads as a page: the header's layout, else the program's own.
      if (page_size_ == 0) page_size_ = valid_page_size(header_size) ? header_size : 4096;
      reserved_ = page_size_ >= header_reserved + 480 ? header_reserved : 0;
    } else {
      page_size_ = chosen_size_;
    }
    usable_ = page_size_ - reserved_;
  }

  // Frames count only up to the last commit whose salts and running
  // checksum agree with the log's header, as SQLite reads the log. The log's
  // page size is taken only once a commit holds at that size: a header whose
  // checksum holds may still name a size its frames were not written with.
  void read_log() {
    LogFrames log = read_log_frames(wal_);
    if (log.committed_pages == 0) return;
    page_size_ = log.page_size;
    log_frames_ = std::move(log.frames);
    committed_pages_ = log.committed_pages;
  }

  // Trunk pages list the free leaf pages; a loop or a page out of range ends
  // the walk.
  void read_free_list(std::uint32_t trunk) {
    std::vector<std::uint8_t> page;
    while (trunk != 0 && !free_.contains(trunk) && read(trunk, page)) {
      free_.insert(trunk);
      const std::uint32_t leaves = be32(page.data() + 4);
      for (std::uint32_t i = 0; i < leaves && 8 + 4 * (i + 1) <= usable_; ++i)
        free_.insert(be32(page.data() + 8 + 4 * i));
      trunk = be32(page.data());
    }
  }

  FileFd db_;
  FileFd wal_;
  std::uint32_t page_size_ = 0;
  std::uint32_t chosen_size_ = 0;
  std::uint32_t reserved_ = 0;
  bool header_agrees_ = false;
  std::uint32_t usable_ = 0;
  std::uint64_t page_count_ = 0;
  std::uint32_t committed_pages_ = 0;  // the database's size in pages after the log's last commit
  std::unordered_map<std::uint64_t, std::uint64_t> log_frames_;  // page -> offset of its data in the log
  std::unordered_set<std::uint64_t> free_;
};

// The overflow pages a cell's chain reaches from `first`, and whether they
// are exactly the `needed` pages its payload takes, the last naming no next.
// The walk ends at a page seen before (the cell's own leaf `number` among
// them), one past the file's pages, or the page after the needed ones; a
// free page ends a whole chain too, but is reached.
struct Chain {
  std::vector<std::uint32_t> pages;
  bool whole = false;
};

Chain walk_chain(const Pages& pages, std::uint64_t number, std::uint64_t needed, std::uint32_t first) {
  Chain chain;
  if (needed >= pages.count()) needed = pages.count();
  std::unordered_set<std::uint64_t> seen{number};
  std::uint8_t next[4];
  bool free = false;
  for (std::uint32_t page = first; page != 0 && chain.pages.size() <= needed; page = be32(next)) {
    if (!seen.insert(page).second || !pages.read_head(page, next, sizeof next)) return chain;
    chain.pages.push_back(page);
    free = free || pages.is_free(page);
    if (chain.pages.size() == needed && be32(next) == 0) {
      chain.whole = !free;
      return chain;
    }
  }
  return chain;
}

// The overflow pages a table leaf's payload of `payload` bytes takes.
std::uint64_t overflow_pages(std::uint64_t payload, std::uint64_t usable) {
  const std::uint64_t here = local_payload(payload, usable, true);
  return here == payload ? 0 : (payload - here + usable - 5) / (usable - 4);
}

// A table leaf's cells as far as they can be read, from a page that does not
// hold or is listed free: each cell's rowid and the first page of its
// overflow chain (0 for none), so that its rowid is known and its chain is
// not taken for another row's.
struct SeenCell {
  std::int64_t rowid = 0;
  std::uint64_t payload = 0;
  std::uint32_t first_overflow = 0;
};

std::vector<SeenCell> cells_seen(const std::uint8_t* page, std::uint32_t usable) {
  std::vector<SeenCell> seen;
  const std::uint32_t count = be16(page + 3);
  for (std::uint32_t i = 0; i < count && 8 + 2 * i + 2 <= usable; ++i) {
    const std::uint32_t offset = be16(page + 8 + 2 * i);
    if (offset < 8 || offset >= usable) continue;
    const std::uint8_t* at = page + offset;
    const std::uint8_t* end = page + usable;
    auto payload = read_varint(at, end);
    auto rowid = payload ? read_varint(at, end) : std::nullopt;
    if (!rowid) continue;
    SeenCell cell{static_cast<std::int64_t>(*rowid), *payload, 0};
    const std::uint64_t here = local_payload(*payload, usable, true);
    if (here < *payload && here <= static_cast<std::uint64_t>(end - at) - 4) cell.first_overflow = be32(at + here);
    seen.push_back(cell);
  }
  return seen;
}

// The payload of `cell`: its local part on `page`, then its overflow pages.
std::optional<std::string> read_payload(const Pages& pages, const std::vector<std::uint8_t>& page, const Cell& cell,
                                        const std::vector<std::uint32_t>& chain) {
  const std::uint64_t usable = pages.usable();
  std::string payload(reinterpret_cast<const char*>(page.data() + cell.payload_at),
                      local_payload(cell.payload, usable, true));
  std::vector<std::uint8_t> overflow;
  for (std::uint32_t number : chain) {
    if (!pages.read(number, overflow)) return std::nullopt;
    const std::uint64_t take = std::min<std::uint64_t>(cell.payload - payload.size(), usable - 4);
    payload.append(reinterpret_cast<const char*>(overflow.data() + 4), take);
  }
  return payload;
}

// The values of a record; nothing when its header or body does not fit.
std::optional<std::vector<PageValue>> read_record(const std::string& payload, std::size_t max_columns) {
  const auto* begin = reinterpret_cast<const std::uint8_t*>(payload.data());
  const auto* end = begin + payload.size();
  const std::uint8_t* at = begin;
  auto header_size = read_varint(at, end);
  if (!header_size || *header_size > payload.size() || *header_size < static_cast<std::uint64_t>(at - begin))
    return std::nullopt;
  const std::uint8_t* header_end = begin + *header_size;
  const std::uint8_t* body = header_end;
  std::vector<PageValue> values;
  // At most one value per header byte.
  values.reserve(std::min<std::size_t>(max_columns, static_cast<std::size_t>(header_end - at)));
  while (at < header_end) {
    auto type = read_varint(at, header_end);
    if (!type || values.size() == max_columns) return std::nullopt;
    PageValue& value = values.emplace_back();
    const std::uint64_t t = *type;
    if (t == 0) continue;
    if (t == 8 || t == 9) {
      value.type = PageValue::Type::integer;
      value.integer = t == 9 ? 1 : 0;
      continue;
    }
    if (t == 10 || t == 11) return std::nullopt;
    std::uint64_t length = 0;
    if (t <= 7) {
      static constexpr std::uint64_t kIntegerBytes[] = {0, 1, 2, 3, 4, 6, 8, 8};
      length = kIntegerBytes[t];
    } else {
      length = (t - 12) / 2;
    }
    if (length > static_cast<std::uint64_t>(end - body)) return std::nullopt;
    if (t <= 7) {
      std::uint64_t bits = 0;
      for (std::uint64_t i = 0; i < length; ++i) bits = (bits << 8) | body[i];
      if (t == 7) {
        value.type = PageValue::Type::real;
        std::memcpy(&value.real, &bits, sizeof bits);
      } else {
        // Sign-extend from the stored width.
        const unsigned shift = static_cast<unsigned>(64 - 8 * length);
        value.type = PageValue::Type::integer;
        value.integer = static_cast<std::int64_t>(bits << shift) >> shift;
      }
    } else {
      value.type = t % 2 == 0 ? PageValue::Type::blob : PageValue::Type::text;
      value.bytes.assign(reinterpret_cast<const char*>(body), length);
    }
    body += length;
  }
  if (at != header_end || body != end) return std::nullopt;
  return values;
}

}  // namespace

std::optional<std::string> unknown_write_version(const std::filesystem::path& file) {
  const FileFd db(file);
  std::uint8_t header[20];
  if (!db.read(0, header, sizeof header) || std::memcmp(header, "SQLite format 3", 16) != 0) return std::nullopt;
  if (header[18] <= 2) return std::nullopt;
  return "the file's write version " + std::to_string(header[18]) + " is unknown";
}

std::optional<std::string> missing_pages(const std::filesystem::path& file) {
  const FileFd db(file);
  std::uint8_t header[100];
  if (db.size() == 0 || !db.read(0, header, sizeof header) || std::memcmp(header, "SQLite format 3", 16) != 0)
    return std::nullopt;
  std::uint32_t page_size = be16(header + 16);
  if (page_size == 1) page_size = 65536;
  if (!valid_page_size(page_size)) return std::nullopt;
  const std::uint64_t whole = db.size() / page_size;
  if (db.size() % page_size != 0) return "the file ends inside page " + std::to_string(whole + 1);
  // A rollback journal left beside it is played back first; the file may
  // be short until then.
  std::error_code ec;
  if (std::filesystem::file_size(file.string() + "-journal", ec) > 0 && !ec) return std::nullopt;

  // The database's size as SQLite takes it: from the log's last commit,
  // else from the header when the header's count is current.
  std::uint64_t needed = whole;
  if (be32(header + 92) == be32(header + 24) && be32(header + 28) != 0) needed = be32(header + 28);
  const FileFd wal(file.string() + "-wal");
  // The log's checksums are read only where the file may lack pages: a log
  // holding a huge text would be read whole at every start.
  if (whole >= std::max(needed, largest_claimed_size(wal))) return std::nullopt;
  const LogFrames log = read_log_frames(wal);
  if (log.committed_pages != 0) {
    if (log.page_size != page_size) return std::nullopt;  // SQLite will not read that log with this file
    needed = log.committed_pages;
  }
  // Pages past the file's end must all be in the log.
  const std::string short_of =
      "the file holds " + std::to_string(whole) + " pages of the " + std::to_string(needed) + " the database needs";
  if (needed > whole && needed - whole > log.frames.size()) return short_of;
  for (std::uint64_t number = whole + 1; number <= needed; ++number) {
    if (!log.frames.contains(number)) return short_of;
  }
  return std::nullopt;
}

LeafReadReport read_leaf_page_rows(const std::filesystem::path& file, std::size_t max_columns,
                                   const std::function<void(const PageRow&)>& row) {
  Pages pages(file);
  LeafReadReport report;
  report.header_agrees = pages.header_agrees();

  // An overflow page belongs to one row. Where the chains of two rows meet,
  // damage pointed one of them into the other's, and nothing tells which:
  // neither is taken, and a walk of the table must not take them either.
  // Every cell that can be read claims the pages its chain reaches, also on
  // a page that does not hold or is listed free, whole chain or not. Cells
  // of one rowid are copies of one row (a page met twice).
  std::unordered_map<std::uint32_t, std::int64_t> owner;
  std::unordered_set<std::int64_t> shared;
  // Pages of the trees: those that read as b-tree pages and those an
  // interior page names as its children. No chain runs through one.
  std::unordered_set<std::uint64_t> tree;
  auto claim = [&](const Chain& chain, std::int64_t rowid) {
    for (std::uint32_t overflow : chain.pages) {
      auto [at, fresh] = owner.emplace(overflow, rowid);
      if (!fresh && at->second != rowid) {
        shared.insert(at->second);
        shared.insert(rowid);
      }
    }
  };

  // The cells of every leaf page that holds, with their overflow chains.
  struct LeafCell {
    Cell cell;
    bool overflows = false;
    Chain chain;
  };
  std::vector<std::pair<std::uint64_t, std::vector<LeafCell>>> leaves;
  std::vector<std::uint8_t> page;
  for (std::uint64_t number = 2; number <= pages.count(); ++number) {
    if (!pages.read(number, page)) continue;
    const bool free = pages.is_free(number);
    if (page[0] != kTableLeaf) {
      if (!free && (page[0] == kTableInterior || page[0] == kIndexInterior || page[0] == kIndexLeaf) &&
          page_cells(page.data(), pages.usable())) {
        tree.insert(number);
        if (page[0] != kIndexLeaf) {
          for (std::uint32_t child : interior_children(page.data(), pages.usable())) tree.insert(child);
        }
      }
      continue;
    }
    auto cells = free ? std::nullopt : page_cells(page.data(), pages.usable());
    if (!cells) {
      // A walk of the table would read the rows of a page that does not
      // hold as SQLite finds them: none is taken from it. The rows of a page
      // listed free are deleted ones, unless the list is what is damaged:
      // a walk still reaches those through the tree.
      for (const SeenCell& seen : cells_seen(page.data(), pages.usable())) {
        if (!free) report.doubtful.insert(seen.rowid);
        if (seen.first_overflow != 0)
          claim(walk_chain(pages, number, overflow_pages(seen.payload, pages.usable()), seen.first_overflow),
                seen.rowid);
      }
      continue;
    }
    tree.insert(number);
    std::vector<LeafCell>& taken = leaves.emplace_back(number, std::vector<LeafCell>{}).second;
    taken.reserve(cells->size());
    for (const Cell& cell : *cells) {
      LeafCell& leaf = taken.emplace_back(LeafCell{cell, false, {}});
      const std::uint64_t here = local_payload(cell.payload, pages.usable(), true);
      leaf.overflows = here < cell.payload;
      if (!leaf.overflows) continue;
      leaf.chain = walk_chain(pages, number, overflow_pages(cell.payload, pages.usable()),
                              be32(page.data() + cell.payload_at + here));
      claim(leaf.chain, cell.rowid);
    }
  }
  for (const auto& [overflow, rowid] : owner) {
    if (tree.contains(overflow)) shared.insert(rowid);
  }
  report.doubtful.insert(shared.begin(), shared.end());

  for (const auto& [number, cells] : leaves) {
    if (!pages.read(number, page)) continue;
    for (const LeafCell& leaf : cells) {
      const Cell& cell = leaf.cell;
      if (shared.contains(cell.rowid)) continue;
      auto payload =
          leaf.overflows && !leaf.chain.whole ? std::nullopt : read_payload(pages, page, cell, leaf.chain.pages);
      auto values = payload ? read_record(*payload, max_columns) : std::nullopt;
      if (!values || values->empty()) {
        report.doubtful.insert(cell.rowid);
        continue;
      }
      row(PageRow{cell.rowid, std::move(*values)});
    }
  }
  // A walk of the table would read the rows of a page the file's end cuts
  // through with zeros for their lost bytes: none is taken from it.
  if (pages.read_cut_page(page) && page[0] == kTableLeaf) {
    for (const SeenCell& seen : cells_seen(page.data(), pages.usable())) report.doubtful.insert(seen.rowid);
  }
  return report;
}

}  // namespace quendaro
