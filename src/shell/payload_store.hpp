// Internal: large payloads waiting for a page to fetch them from
// quendaro://localhost/__ipc/<id>. Each entry is handed out `readers` times
// (a "?drop" fetch counts as a read); entries older than a minute are swept.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quendaro {

class PayloadStore {
 public:
  std::uint64_t put(std::shared_ptr<const std::string> payload, int readers);
  // The payload, counting one read; nothing when unknown or used up.
  std::shared_ptr<const std::string> take(std::uint64_t id);
  std::size_t size();
  // An id for a payload that travels another way (same numbering).
  std::uint64_t next_id();

 private:
  struct Entry {
    std::shared_ptr<const std::string> payload;
    int readers;
    std::chrono::steady_clock::time_point created;
  };
  std::mutex mu_;
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t next_ = 1;
};

}  // namespace quendaro
