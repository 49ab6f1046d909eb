/*
 * Pins down the output of the ChaCha generator, so that a change in key layout, counter, stream
 * number or draw order shows up as a failure. Whole blocks are compared with fixed keystreams for
 * 8, 12 and 20 rounds, and the word draws are then compared with those blocks. The wider draws,
 * next_u64 and next_f32, are checked against a second generator with the same key that draws plain
 * words. The remaining tests cover the inputs that must change the output and the round counts
 * that must be refused.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <cmath>
#include <stdexcept>

#include "param_names.hpp"
#include "nuvo_challenges/vector_search/chacha.hpp"

namespace vs = nuvo_challenges::vector_search;

namespace {

vs::Seed zero_key() { return vs::Seed{}; }
// Gives each key byte a different value, so loading the key bytes in the wrong order changes the
// result.
vs::Seed counting_key() {
  vs::Seed k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i);
  return k;
}

// Prints each word low byte first, the order of a keystream in bytes: the word 0xfff931f2 becomes
// "f231f9ff". The range first_word to first_word + words must stay within the 16 words of a block.
std::string hex_le(const vs::ChaChaRng::Block& block, int first_word, int words) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int w = first_word; w < first_word + words; ++w) {
    for (int b = 0; b < 4; ++b) {
      const auto byte = static_cast<std::uint8_t>(block[w] >> (8 * b));
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

// Block 0, counter 0, stream 0 of the published keystream figures.
struct Vector {
  // The key is held as a function pointer and called inside the test. word0 repeats the first four
  // bytes of bytes_0_31 as a number, which checks the word itself apart from the byte order used
  // by hex_le: "4015b28f" goes with 0x8fb21540.
  const char* name;
  vs::Seed (*key)();
  unsigned rounds;
  const char* bytes_0_31;
  const char* bytes_32_63;
  std::uint32_t word0;
};
std::string label(const Vector& c) { return c.name; }
NUVO_TEST_LABELLED(Vector)

class ChaChaVectors : public ::testing::TestWithParam<Vector> {};

TEST_P(ChaChaVectors, Block0MatchesThePublishedKeystream) {
  const auto& v = GetParam();
  const vs::ChaChaRng rng(v.key(), v.rounds);
  // The generator is const here, so asking for a block by number cannot advance the word stream.
  const auto block = rng.block(0);
  EXPECT_EQ(hex_le(block, 0, 8), v.bytes_0_31);
  EXPECT_EQ(hex_le(block, 8, 8), v.bytes_32_63);
  EXPECT_EQ(block[0], v.word0);
}

TEST_P(ChaChaVectors, TheWordStreamStartsWithBlock0InOrder) {
  const auto& v = GetParam();
  vs::ChaChaRng rng(v.key(), v.rounds);
  const auto block0 = rng.block(0);
  const auto block1 = rng.block(1);
  EXPECT_NE(block0, block1);
  // Both blocks were fetched beforehand, yet the first draw must still be word 0 of block 0. The
  // second loop shows that the counter moves on by one after 16 words.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(rng.next_u32(), block0[i]) << "word " << i;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(rng.next_u32(), block1[i]) << "word " << 16 + i;
}

INSTANTIATE_TEST_SUITE_P(
    Published, ChaChaVectors,
    ::testing::Values(
        Vector{"zero_key_8", zero_key, 8,
               "3e00ef2f895f40d67f5bb8e81f09a5a12c840ec3ce9a7f3b181be188ef711a1e",
               "984ce172b9216f419f445367456d5619314a42a3da86b001387bfdb80e0cfe42", 0x2fef003e},
        Vector{"zero_key_12", zero_key, 12,
               "9bf49a6a0755f953811fce125f2683d50429c3bb49e074147e0089a52eae155f",
               "0564f879d27ae3c02ce82834acfa8c793a629f2ca0de6919610be82f411326be", 0x6a9af49b},
        Vector{"zero_key_20", zero_key, 20,
               "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7",
               "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586", 0xade0b876},
        Vector{"counting_key_8", counting_key, 8,
               "4015b28f6e12ab6ad9e8667b31c51233f78f172790b2d94f326b2ed7ffbcbecb",
               "ff9ead365f89ce3b6f4055bc759d90fd8f831d27c7b0df93b3b9ed8238a256d6", 0x8fb21540},
        Vector{"counting_key_12", counting_key, 12,
               "f231f9ffd17ac65e4405f325d7e940aa4913601fc2be46bce9c3cac3d91a1a36",
               "5940b308c2857c9f29d6e2548528d49a612b1b0ae6765d16e585aefb46368879", 0xfff931f2},
        Vector{"counting_key_20", counting_key, 20,
               "39fd2b7dd9c5196a8dbd0377b8dc4a498a35d86fbcde6accb2cc7d4cd8ea2492",
               "2b23cce7a26023ab3f0eef693ac87f64258235eab1f7a32dc22762a0485b410c", 0x7d2bfd39}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected word is the first one of the counting_key_12 case, which ties the factory function
// to the 12-round keystream from its very start.
TEST(ChaCha12, IsTheProductGenerator) {
  auto rng = vs::make_chacha12(counting_key());
  EXPECT_EQ(rng.rounds(), 12u);
  EXPECT_EQ(rng.next_u32(), 0xfff931f2u);
}

TEST(ChaCha12, NextU64TakesTwoWordsLowFirst) {
  auto words = vs::make_chacha12(counting_key());
  auto pairs = vs::make_chacha12(counting_key());
  for (int i = 0; i < 20; ++i) {  // crosses the block boundary at word 16
    // Two separate statements fix the order of the draws; within one expression C++ could evaluate
    // the two calls in either order.
    const std::uint64_t low = words.next_u32();
    const std::uint64_t high = words.next_u32();
    EXPECT_EQ(pairs.next_u64(), low | (high << 32)) << "pair " << i;
  }
}

TEST(ChaCha12, FloatDrawIsTheTop24BitsScaled) {
  auto words = vs::make_chacha12(zero_key());
  auto floats = vs::make_chacha12(zero_key());
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t w = words.next_u32();
    const float f = floats.next_f32();
    // The divisor is 2^24 and a float holds 24 significant bits, so no step rounds and exact
    // equality is right. The largest result is 1 - 2^-24, which keeps it below 1.
    EXPECT_EQ(f, static_cast<float>(static_cast<double>(w >> 8) / 16777216.0));
    EXPECT_GE(f, 0.0f);
    EXPECT_LT(f, 1.0f);
  }
}

struct UnitCase {
  std::uint32_t word;
  float value;
};
std::string label(const UnitCase& c) { std::ostringstream o; o << "word_0x" << std::hex << c.word; return o.str(); }
NUVO_TEST_LABELLED(UnitCase)

class UnitFloat : public ::testing::TestWithParam<UnitCase> {};

TEST_P(UnitFloat, IsExact) { EXPECT_EQ(vs::unit_float_from_word(GetParam().word), GetParam().value); }

// The low 8 bits are dropped, so 0xFF gives 0 and 0x100 gives the smallest step, 2^-24. 0x80000000
// becomes 2^23 after the shift, which is exactly one half.
INSTANTIATE_TEST_SUITE_P(Words, UnitFloat,
                         ::testing::Values(UnitCase{0, 0.0f}, UnitCase{0xFF, 0.0f},
                                           UnitCase{0x100, 0x1p-24f}, UnitCase{0x80000000u, 0.5f},
                                           UnitCase{0xFFFFFFFFu, 1.0f - 0x1p-24f},
                                           UnitCase{0x6a9af49bu, 0x6a9af4 * 0x1p-24f}),
                         nuvo_test::ByLabel{});

TEST(ChaCha, StreamNumberAndKeyByteChangeTheOutput) {
  const auto base = vs::ChaChaRng(zero_key(), 12, 0).block(0);
  EXPECT_NE(vs::ChaChaRng(zero_key(), 12, 1).block(0), base);
  // This stream number has only its upper 32 bits set, so a generator that kept just the lower
  // half would produce the base block again.
  EXPECT_NE(vs::ChaChaRng(zero_key(), 12, std::uint64_t{1} << 32).block(0), base);
  for (std::size_t byte = 0; byte < 32; ++byte) {
    vs::Seed key{};
    // One changed byte at a time shows that all 32 bytes reach the state; an ignored byte would be
    // named in the failure.
    key[byte] = 1;
    EXPECT_NE(vs::ChaChaRng(key, 12).block(0), base) << "key byte " << byte;
  }
}

TEST(ChaCha, CounterUsesBothWords) {
  const vs::ChaChaRng rng(zero_key(), 12);
  // A counter cut to 32 bits would make 2^32 equal to block 0. Comparing with block 1 as well
  // catches an upper half that is folded into the lower word.
  EXPECT_NE(rng.block(std::uint64_t{1} << 32), rng.block(0));
  EXPECT_NE(rng.block(std::uint64_t{1} << 32), rng.block(1));
}

class BadRounds : public ::testing::TestWithParam<unsigned> {};

TEST_P(BadRounds, AreRefused) {
  EXPECT_THROW(vs::ChaChaRng(zero_key(), GetParam()), std::invalid_argument);
}

// The values 7 and 13 lie right beside the accepted 8 and 12, so rounding to a nearby count would
// be noticed.
INSTANTIATE_TEST_SUITE_P(Counts, BadRounds, ::testing::Values(0u, 1u, 7u, 13u),
                         nuvo_test::ByLabel{});

}  // namespace
