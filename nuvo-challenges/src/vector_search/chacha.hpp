// The ChaCha stream cipher used as a deterministic random generator.
//
// State layout: words 0-3 the constants "expand 32-byte k", words 4-11 the key as eight
// little-endian words, words 12-13 a 64-bit block counter (low word first), words 14-15 a
// 64-bit stream number (low word first). Each output word is the final round state word
// plus the initial state word; blocks are consumed word by word in index order.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace nuvo_challenges::vector_search {

using Seed = std::array<std::uint8_t, 32>;

class ChaChaRng {
 public:
  using Block = std::array<std::uint32_t, 16>;

  // `rounds` must be even and positive (8, 12 and 20 are the published variants).
  explicit ChaChaRng(const Seed& key, unsigned rounds = 12, std::uint64_t stream = 0);

  // The keystream block at `counter`, independent of the generator's position.
  Block block(std::uint64_t counter) const;

  // Next keystream word; the first call returns word 0 of block 0.
  std::uint32_t next_u32();
  // Two consecutive words, the first one as the low half.
  std::uint64_t next_u64();
  // A float in [0, 1): the top 24 bits of next_u32() times 2^-24, which is exact.
  float next_f32();

  unsigned rounds() const { return rounds_; }

 private:
  std::array<std::uint32_t, 16> input_{};
  unsigned rounds_;
  Block buffer_{};
  std::uint64_t next_counter_ = 0;
  unsigned word_ = 16;  // index of the next unread word of buffer_; 16 = refill first
};

// The product's generator: 12 rounds, stream 0, counter from 0.
inline ChaChaRng make_chacha12(const Seed& seed) { return ChaChaRng(seed, 12, 0); }

// Turns one generator word into a float in [0, 1) using its top 24 bits.
float unit_float_from_word(std::uint32_t word);

}  // namespace nuvo_challenges::vector_search
