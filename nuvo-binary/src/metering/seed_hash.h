// Deterministic 64-bit mixing shared by the metering runtime (initial runtime signature)
// and the metering pass (block signature constants). Header-only, constexpr, C++ only, so
// both sides derive their constants from the build seed with the very same function.
#ifndef NUVO_METERING_SEED_HASH_H
#define NUVO_METERING_SEED_HASH_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nuvo::metering {

// FNV-1a over the bytes, continuing from `h`.
constexpr std::uint64_t fnv1a(std::string_view bytes,
                              std::uint64_t h = 0xcbf29ce484222325ull) noexcept {
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

// Avalanching finaliser so that neighbouring inputs give unrelated constants.
constexpr std::uint64_t mix64(std::uint64_t x) noexcept {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// Signature constant of block `block_index` (position in the function's block list) of
// the function whose symbol name is `function`, for build seed `seed`.
constexpr std::uint64_t block_signature(std::string_view seed, std::string_view function,
                                        std::uint64_t block_index) noexcept {
  std::uint64_t h = fnv1a(seed);
  h = fnv1a(std::string_view("\0", 1), h);
  h = fnv1a(function, h);
  return mix64(h ^ mix64(block_index + 1));
}

// Initial value of the runtime signature for build seed `seed`; never zero.
constexpr std::uint64_t initial_signature(std::string_view seed) noexcept {
  std::uint64_t v = mix64(fnv1a("runtime-signature:", fnv1a(seed)));
  return v != 0 ? v : 0x6e75766f6e75766full;
}

}  // namespace nuvo::metering

#endif  // NUVO_METERING_SEED_HASH_H
