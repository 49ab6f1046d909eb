// Keyed hashing for algorithm code: seeded_hasher derives four 64-bit keys from a
// 32-byte challenge seed, and KeyedHash turns those keys into a fast, non-cryptographic
// hash usable as the Hash of std::unordered_map (and the like).
//
// The hash is a folded-multiply construction: the 64x64->128-bit product of two
// key-whitened words, folded back to 64 bits by XOR of its halves, is the mixing step.
// Input is absorbed 16 bytes at a time into two lanes (whitened with keys 0/1 and
// 2/3), the tail is read with overlapping loads, and the length and both lanes are
// folded together at the end with a final avalanche multiply. It is not meant to resist
// an adversary who can see its output; the keys only keep unrelated runs from sharing
// collision patterns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace nuvo_algorithms {

using HasherKeys = std::array<std::uint64_t, 4>;

// Key i is the big-endian number made of seed bytes 8i..8i+7, XORed with the (5+i)-th
// 64-bit word of pi's hexadecimal fraction (0x243F6A8885A308D3 being the first).
// `seed` is the address of the 32 seed bytes.
HasherKeys seeded_hasher(const std::uint8_t* seed) noexcept;

namespace detail {
inline std::uint64_t fold_mul(std::uint64_t a, std::uint64_t b) noexcept {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
}
inline std::uint64_t load64(const unsigned char* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline std::uint64_t load_tail(const unsigned char* p, std::size_t n) noexcept {
  // 1..7 bytes: first, middle and last byte cover every position without branching on n.
  if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return (static_cast<std::uint64_t>(a) << 32) | b;
  }
  return (static_cast<std::uint64_t>(p[0]) << 16) | (static_cast<std::uint64_t>(p[n >> 1]) << 8) |
         p[n - 1];
}
}  // namespace detail

class KeyedHash {
 public:
  explicit KeyedHash(const HasherKeys& keys) noexcept : k_(keys) {}
  KeyedHash() noexcept : k_{} {}

  std::uint64_t hash_bytes(const void* data, std::size_t n) const noexcept {
    using detail::fold_mul;
    using detail::load64;
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t a = k_[0] ^ kM0, b = k_[2] ^ kM1;
    std::size_t left = n;
    while (left > 16) {
      a = fold_mul(load64(p) ^ k_[1] ^ a, load64(p + 8) ^ kM2);
      b = fold_mul(load64(p + 8) ^ k_[3] ^ b, load64(p) ^ kM3);
      p += 16;
      left -= 16;
    }
    std::uint64_t x = 0, y = 0;
    if (left > 8) {
      x = load64(p);
      y = load64(p + left - 8);
    } else if (left == 8) {
      x = load64(p);
    } else if (left > 0) {
      x = detail::load_tail(p, left);
    }
    a = fold_mul(x ^ k_[1] ^ a, y ^ k_[3] ^ b);
    return fold_mul(a ^ kM1, static_cast<std::uint64_t>(n) ^ k_[0] ^ kM2);
  }

  std::uint64_t hash_u64(std::uint64_t v) const noexcept {
    using detail::fold_mul;
    const std::uint64_t a = fold_mul(v ^ k_[0] ^ kM0, k_[1] ^ kM1);
    return fold_mul(a ^ k_[2], k_[3] ^ kM2);
  }

  std::size_t operator()(std::string_view s) const noexcept { return hash_bytes(s.data(), s.size()); }
  std::size_t operator()(const std::string& s) const noexcept { return hash_bytes(s.data(), s.size()); }
  std::size_t operator()(const char* s) const noexcept { return (*this)(std::string_view(s)); }
  template <class T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
  std::size_t operator()(T v) const noexcept {
    return hash_u64(static_cast<std::uint64_t>(v));
  }

  const HasherKeys& keys() const noexcept { return k_; }

 private:
  // Odd constants with balanced bit patterns: they keep a zero key from zeroing a lane.
  static constexpr std::uint64_t kM0 = 0xa0761d6478bd642fULL;
  static constexpr std::uint64_t kM1 = 0xe7037ed1a0b428dbULL;
  static constexpr std::uint64_t kM2 = 0x8ebc6af09c88c6e3ULL;
  static constexpr std::uint64_t kM3 = 0x589965cc75374cc3ULL;
  HasherKeys k_;
};

}  // namespace nuvo_algorithms
