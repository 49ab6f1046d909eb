/*
 * Checks that compression yields a single zlib stream that decompresses to the same bytes, that
 * the output limit is exact, and that each kind of damage gives its own error text. Inputs come
 * from sample, a fixed pseudo-random sequence, so runs are repeatable. The damage cases compress
 * real data, alter or replace the packed bytes, and then expect decompress to refuse them.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "param_names.hpp"
#include "nuvo_challenges/vector_search/compression.hpp"
#include "nuvo_challenges/vector_search/error.hpp"

namespace vs = nuvo_challenges::vector_search;
namespace z = vs::compression;

namespace {

std::vector<std::uint8_t> sample(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t x = 12345;
  for (auto& b : v) {
    // Unsigned arithmetic wraps at 2^32 by definition, so the sequence is the same on every
    // platform.
    x = x * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short cycles, so higher ones are used. The
    // remainder leaves just the values 0 to 6.
    b = static_cast<std::uint8_t>((x >> 16) % 7);  // compressible but not trivial
  }
  return v;
}

class CompressionSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CompressionSizes, RoundTripsAsOneZlibStream) {
  const auto data = sample(GetParam());
  const auto packed = z::compress(data);
  // Stops the test here if the header is missing, before the two bytes are indexed below.
  ASSERT_GE(packed.size(), 2u);
  // zlib header: deflate method with a header check that makes the first two bytes a
  // multiple of 31.
  EXPECT_EQ(packed[0] & 0x0F, 8);
  // For example, the common header 0x78 0x9C makes 120 * 256 + 156 = 30876, which is 31 * 996.
  EXPECT_EQ((packed[0] * 256 + packed[1]) % 31, 0);
  // The limit is exactly the data's size, so output that fills it completely must still be
  // accepted.
  auto back = z::decompress(packed, data.size());
  ASSERT_TRUE(back) << vs::error_text(back.error());
  EXPECT_EQ(*back, data);
}

// The largest size is 8 * (171798 + 1), the binary body of a solution with the most queries a
// track allows.
INSTANTIATE_TEST_SUITE_P(Sizes, CompressionSizes,
                         ::testing::Values(0, 1, 8, 255, 256, 257, 4096, 100000, 1374392),
                         nuvo_test::ByLabel{});

TEST(Decompress, RefusesOutputOneByteOverTheLimit) {
  const auto data = sample(5000);
  const auto packed = z::compress(data);
  EXPECT_TRUE(z::decompress(packed, 5000));
  auto over = z::decompress(packed, 4999);
  ASSERT_FALSE(over);
  EXPECT_EQ(vs::error_text(over.error()), "decompressed data is larger than 4999 bytes");
}

TEST(Decompress, StopsAHighlyCompressedBombAtTheLimit) {
  const std::vector<std::uint8_t> zeros(64 << 20, 0);
  const auto packed = z::compress(zeros);
  // Confirms that the input really is tiny beside its 64 MiB of output; otherwise the refusal
  // below would prove little.
  ASSERT_LT(packed.size(), 100000u);
  auto out = z::decompress(packed, 1 << 20);
  ASSERT_FALSE(out);
  EXPECT_EQ(vs::error_text(out.error()), "decompressed data is larger than 1048576 bytes");
}

// The function takes the packed bytes by value, so each case changes its own copy. Lambdas without
// captures convert to this pointer type.
struct Damage {
  const char* name;
  std::vector<std::uint8_t> (*apply)(std::vector<std::uint8_t>);
  const char* message;
};
std::string label(const Damage& c) { return c.name; }
NUVO_TEST_LABELLED(Damage)

class DecompressRefusals : public ::testing::TestWithParam<Damage> {};

TEST_P(DecompressRefusals, NameTheFault) {
  const auto packed = GetParam().apply(z::compress(sample(3000)));
  // The limit is far above the 3000 original bytes, so a refusal must come from the damage and not
  // from the size.
  auto out = z::decompress(packed, 1 << 20);
  ASSERT_FALSE(out);
  EXPECT_EQ(vs::error_text(out.error()), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DecompressRefusals,
    ::testing::Values(
        Damage{"empty", [](std::vector<std::uint8_t>) { return std::vector<std::uint8_t>{}; },
               "compressed data ends before its stream does"},
        Damage{"truncated",
               [](std::vector<std::uint8_t> v) {
                 v.resize(v.size() / 2);
                 return v;
               },
               "compressed data ends before its stream does"},
        Damage{"no_checksum",
               [](std::vector<std::uint8_t> v) {
                 // A zlib stream ends with a 4-byte checksum. Here the compressed data is complete
                 // and just the checksum is one byte short, which must still count as a cut
                 // stream.
                 v.resize(v.size() - 1);
                 return v;
               },
               "compressed data ends before its stream does"},
        Damage{"trailing",
               [](std::vector<std::uint8_t> v) {
                 // Two bytes rather than one, so the count in the message is checked too.
                 v.push_back(0);
                 v.push_back(1);
                 return v;
               },
               "2 bytes follow the end of the compressed stream"},
        Damage{"bad_header",
               [](std::vector<std::uint8_t> v) {
                 // Flipping the lowest bit changes the header number by 1, so it is no longer a
                 // multiple of 31.
                 v[1] ^= 1;
                 return v;
               },
               "incorrect header check"},
        Damage{"bad_checksum",
               [](std::vector<std::uint8_t> v) {
                 // Header and compressed data stay intact, so the fault can be found only once
                 // everything has been decompressed.
                 v.back() ^= 0x55;
                 return v;
               },
               "incorrect data check"},
        Damage{"not_zlib",
               [](std::vector<std::uint8_t>) {
                 // The first two letters, 0x68 0x65, make 26725, which leaves 3 when divided by
                 // 31.
                 return std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'};
               },
               "incorrect header check"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
