#pragma once
#include <chrono>
#include <cstdint>

namespace quendaro {

// Milliseconds since the Unix epoch by the system clock, rounded down; 0 when
// the clock stands before the epoch.
inline std::uint64_t unix_millis() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return millis > 0 ? static_cast<std::uint64_t>(millis) : 0;
}

}  // namespace quendaro
