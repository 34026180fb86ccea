/*
 * Holds payloads in an id-keyed map under one mutex. put sweeps entries older than a minute and
 * files the new one under the next id, take counts a read and erases the entry when the reads run
 * out, and next_id shares the same counter.
 */
#include "shell/payload_store.hpp"

namespace quendaro {

std::uint64_t PayloadStore::put(std::shared_ptr<const std::string> payload, int readers) {
  std::lock_guard lock(mu_);
  auto now = std::chrono::steady_clock::now();
  // A page that went away never fetches its payloads; don't keep them forever.
  for (auto it = entries_.begin(); it != entries_.end();)
    it = now - it->second.created > std::chrono::minutes(1) ? entries_.erase(it) : std::next(it);
  auto id = next_++;
  entries_[id] = Entry{std::move(payload), readers, now};
  return id;
}

std::shared_ptr<const std::string> PayloadStore::take(std::uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return nullptr;
  auto p = it->second.payload;
  // An entry put with readers of 0 or less still serves exactly one take.
  if (--it->second.readers <= 0) entries_.erase(it);
  return p;
}

std::uint64_t PayloadStore::next_id() {
  std::lock_guard lock(mu_);
  return next_++;
}

std::size_t PayloadStore::size() {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace quendaro
