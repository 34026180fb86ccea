#pragma once
#include <cstdint>
#include <span>

namespace quendaro {

// SipHash with `c` compression and `d` finalisation rounds over `data` under
// the 128-bit key (k0, k1), both halves read little-endian from the key bytes.
std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                      std::span<const std::uint8_t> data);

inline std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data) {
  return siphash(1, 3, k0, k1, data);
}

}  // namespace quendaro
