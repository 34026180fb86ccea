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

// The pages of the file with the log's committed frames over them.
class Pages {
 public:
  explicit Pages(const std::filesystem::path& file) : db_(file), wal_(file.string() + "-wal") {
    std::uint8_t header[100];
    const bool has_header = db_.read(0, header, sizeof header) && std::memcmp(header, "SQLite format 3", 16) == 0;
    if (has_header) {
      std::uint32_t size = be16(header + 16);
      if (size == 1) size = 65536;
      if (valid_page_size(size)) page_size_ = size;
      reserved_ = header[20];
    }
    read_log(has_header);
    if (page_size_ == 0) page_size_ = 4096;  // the default of the program's stores
    usable_ = page_size_ > reserved_ + 480u ? page_size_ - reserved_ : page_size_;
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

  // Page `number` (from 1) into `into` (page_size bytes).
  bool read(std::uint64_t number, std::vector<std::uint8_t>& into) const {
    if (number == 0 || number > page_count_) return false;
    into.resize(page_size_);
    if (auto frame = log_frames_.find(number); frame != log_frames_.end())
      return wal_.read(frame->second, into.data(), page_size_);
    return db_.read((number - 1) * page_size_, into.data(), page_size_);
  }

 private:
  // Frames count only up to the last commit whose salts and running
  // checksum agree with the log's header, as SQLite reads the log.
  void read_log(bool has_header) {
    std::uint8_t header[32];
    if (!wal_.read(0, header, sizeof header)) return;
    const std::uint32_t magic = be32(header);
    if (magic != 0x377f0682 && magic != 0x377f0683) return;
    const bool big_endian = (magic & 1) != 0;
    const std::uint32_t size = be32(header + 8);
    if (!valid_page_size(size) || (has_header && page_size_ != 0 && size != page_size_)) return;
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
    if (s0 != be32(header + 24) || s1 != be32(header + 28)) return;
    page_size_ = size;
    std::unordered_map<std::uint64_t, std::uint64_t> pending;
    std::vector<std::uint8_t> frame(24 + size);
    for (std::uint64_t offset = 32; wal_.read(offset, frame.data(), frame.size()); offset += frame.size()) {
      if (std::memcmp(frame.data() + 8, header + 16, 8) != 0) break;  // salts of an older log
      sum(frame.data(), 8);
      sum(frame.data() + 24, size);
      if (s0 != be32(frame.data() + 16) || s1 != be32(frame.data() + 20)) break;
      const std::uint32_t page = be32(frame.data());
      if (page == 0) break;
      pending[page] = offset + 24;
      if (const std::uint32_t pages_after_commit = be32(frame.data() + 4); pages_after_commit != 0) {
        for (const auto& [number, at] : pending) log_frames_[number] = at;
        pending.clear();
        committed_pages_ = pages_after_commit;
      }
    }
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
  std::uint32_t reserved_ = 0;
  std::uint32_t usable_ = 0;
  std::uint64_t page_count_ = 0;
  std::uint32_t committed_pages_ = 0;  // the database's size in pages after the log's last commit
  std::unordered_map<std::uint64_t, std::uint64_t> log_frames_;  // page -> offset of its data in the log
  std::unordered_set<std::uint64_t> free_;
};

// The payload of a cell of `payload_size` bytes whose local part starts at
// `local` in the page: the local part, then the overflow chain.
std::optional<std::string> read_payload(const Pages& pages, const std::vector<std::uint8_t>& page, std::size_t local,
                                        std::uint64_t payload_size) {
  const std::uint64_t usable = pages.usable();
  const std::uint64_t max_local = usable - 35;
  std::uint64_t here = payload_size;
  if (payload_size > max_local) {
    const std::uint64_t min_local = (usable - 12) * 32 / 255 - 23;
    here = min_local + (payload_size - min_local) % (usable - 4);
    if (here > max_local) here = min_local;
  }
  const bool overflows = here < payload_size;
  if (local + here + (overflows ? 4 : 0) > usable) return std::nullopt;
  std::string payload(reinterpret_cast<const char*>(page.data() + local), here);
  if (!overflows) return payload;
  std::uint32_t next = be32(page.data() + local + here);
  std::vector<std::uint8_t> overflow;
  for (std::uint64_t steps = 0; payload.size() < payload_size; ++steps) {
    if (steps > pages.count() || pages.is_free(next) || !pages.read(next, overflow)) return std::nullopt;
    const std::uint64_t take = std::min<std::uint64_t>(payload_size - payload.size(), usable - 4);
    payload.append(reinterpret_cast<const char*>(overflow.data() + 4), take);
    next = be32(overflow.data());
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
  if (at != header_end) return std::nullopt;
  return values;
}

}  // namespace

void read_leaf_page_rows(const std::filesystem::path& file, std::size_t max_columns,
                         const std::function<void(const PageRow&)>& row) {
  Pages pages(file);
  const std::uint32_t usable = pages.usable();
  std::vector<std::uint8_t> page;
  for (std::uint64_t number = 2; number <= pages.count(); ++number) {
    if (pages.is_free(number) || !pages.read(number, page) || page[0] != kTableLeaf) continue;
    const std::uint32_t cells = be16(page.data() + 3);
    if (8 + 2 * cells > usable) continue;
    for (std::uint32_t i = 0; i < cells; ++i) {
      const std::uint32_t cell = be16(page.data() + 8 + 2 * i);
      if (cell < 8 + 2 * cells || cell >= usable) continue;
      const std::uint8_t* at = page.data() + cell;
      const std::uint8_t* end = page.data() + usable;
      auto payload_size = read_varint(at, end);
      auto rowid = read_varint(at, end);
      if (!payload_size || !rowid || *payload_size > kMaxPayload) continue;
      auto payload = read_payload(pages, page, static_cast<std::size_t>(at - page.data()), *payload_size);
      if (!payload) continue;
      auto values = read_record(*payload, max_columns);
      if (!values || values->empty()) continue;
      row(PageRow{static_cast<std::int64_t>(*rowid), std::move(*values)});
    }
  }
}

}  // namespace quendaro
