/*
 * Turns a 32-byte key and a stream number into a reproducible sequence of words. The constructor
 * fixes the state that stays constant, block() runs the rounds on a copy with the counter filled
 * in, and next_u32() hands out the buffered result. The 64-bit and float draws go through
 * next_u32() too, so mixing them advances one shared position.
 */
#include "nuvo_challenges/vector_search/chacha.hpp"

#include <stdexcept>
#include <string>

namespace nuvo_challenges::vector_search {
namespace {

// n must lie in 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit
// value.
constexpr std::uint32_t rotl(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

constexpr void quarter(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) {
  x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16);
  x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12);
  x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8);
  x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7);
}

std::uint32_t load_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

}  // namespace

ChaChaRng::ChaChaRng(const Seed& key, unsigned rounds, std::uint64_t stream)
    : rounds_(rounds) {
  // block() advances two rounds per pass, so an odd count such as 7 would really run 8.
  if (rounds == 0 || rounds % 2 != 0) {
    throw std::invalid_argument("ChaCha needs a positive even number of rounds, not " +
                                std::to_string(rounds));
  }
  // "expand 32-byte k" as four little-endian words.
  input_[0] = 0x61707865;
  input_[1] = 0x3320646e;
  input_[2] = 0x79622d32;
  input_[3] = 0x6b206574;
  for (int i = 0; i < 8; ++i) input_[4 + i] = load_le32(key.data() + 4 * i);
  input_[12] = 0;
  input_[13] = 0;
  input_[14] = static_cast<std::uint32_t>(stream);
  input_[15] = static_cast<std::uint32_t>(stream >> 32);
}

ChaChaRng::Block ChaChaRng::block(std::uint64_t counter) const {
  std::array<std::uint32_t, 16> initial = input_;
  initial[12] = static_cast<std::uint32_t>(counter);
  initial[13] = static_cast<std::uint32_t>(counter >> 32);
  std::array<std::uint32_t, 16> x = initial;
  for (unsigned r = 0; r < rounds_; r += 2) {
    // Column round, then diagonal round.
    quarter(x, 0, 4, 8, 12);
    quarter(x, 1, 5, 9, 13);
    quarter(x, 2, 6, 10, 14);
    quarter(x, 3, 7, 11, 15);
    quarter(x, 0, 5, 10, 15);
    quarter(x, 1, 6, 11, 12);
    quarter(x, 2, 7, 8, 13);
    quarter(x, 3, 4, 9, 14);
  }
  Block out;
  // Without adding the starting state back, the rounds could be run in reverse from the output to
  // recover the key.
  for (int i = 0; i < 16; ++i) out[i] = x[i] + initial[i];
  return out;
}

std::uint32_t ChaChaRng::next_u32() {
  if (word_ == 16) {
    buffer_ = block(next_counter_);
    ++next_counter_;
    word_ = 0;
  }
  return buffer_[word_++];
}

std::uint64_t ChaChaRng::next_u64() {
  // Two statements fix the order of the draws; inside one expression the compiler could evaluate
  // either call first.
  const std::uint64_t low = next_u32();
  const std::uint64_t high = next_u32();
  return low | (high << 32);
}

float ChaChaRng::next_f32() { return unit_float_from_word(next_u32()); }

// Dropping the low 8 bits keeps the result below 1: the largest word gives 16777215 / 2^24, while
// converting all 32 bits could round up to 1.0.
float unit_float_from_word(std::uint32_t word) {
  // A 24-bit integer converts to float exactly and the power-of-two scale is exact too.
  return static_cast<float>(word >> 8) * 0x1p-24f;
}

}  // namespace nuvo_challenges::vector_search
