/*
 * Computes SipHash with caller-chosen compression and finalisation round counts. The key halves
 * seed four state words, and each whole 8-byte block is read little-endian and XORed into v3
 * before the rounds and into v0 after them. The leftover bytes and the length then form one last
 * word, absorbed the same way, and the finalisation rounds fold the state into 64 bits.
 */
#include "history/siphash.hpp"

#include <cstring>

namespace quendaro {
namespace {

inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  std::uint64_t v0, v1, v2, v3;
  inline void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

// memcpy allows unaligned input, and the swap on big-endian hosts keeps hashes equal across
// machines.
inline std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// A compile-time round count lets the one-round loop unroll.
template <int C>
inline void compress_blocks(State& s, const std::uint8_t* p, std::size_t blocks) {
  for (std::size_t i = 0; i < blocks; ++i, p += 8) {
    std::uint64_t m = load_le64(p);
    s.v3 ^= m;
    for (int r = 0; r < C; ++r) s.round();
    s.v0 ^= m;
  }
}

}  // namespace

std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                      std::span<const std::uint8_t> data) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  std::size_t blocks = n / 8;
  // The one-round variant is the hot one (whole images); keep its loop tight.
  if (c_rounds == 1) {
    compress_blocks<1>(s, p, blocks);
  } else {
    for (std::size_t i = 0; i < blocks; ++i) {
      std::uint64_t m = load_le64(p + i * 8);
      s.v3 ^= m;
      for (int r = 0; r < c_rounds; ++r) s.round();
      s.v0 ^= m;
    }
  }
  // Example: 11 bytes give one block, then 11 in the top byte ORed with the three tail bytes.
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
  const std::uint8_t* tail = p + blocks * 8;
  for (std::size_t i = 0; i < (n & 7); ++i) last |= static_cast<std::uint64_t>(tail[i]) << (8 * i);
  s.v3 ^= last;
  for (int r = 0; r < c_rounds; ++r) s.round();
  s.v0 ^= last;
  s.v2 ^= 0xff;
  for (int r = 0; r < d_rounds; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace quendaro
