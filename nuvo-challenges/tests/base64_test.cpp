/*
 * Checks the base64 encoder and decoder against fixed pairs, by round trips over many lengths, and
 * by the exact error text for malformed input. Each group is a parameterised suite whose test body
 * runs once per listed value. A decoded result is tested for success before its value or error is
 * read.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <numeric>

#include "param_names.hpp"
#include "nuvo_challenges/vector_search/base64.hpp"
#include "nuvo_challenges/vector_search/error.hpp"

namespace vs = nuvo_challenges::vector_search;
namespace b64 = vs::base64;

namespace {

// The view carries its own length, so zero bytes inside the text are kept.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

struct Known {
  std::string plain;
  const char* encoded;
};
std::string label(const Known& c) { return "plain_" + c.plain; }
NUVO_TEST_LABELLED(Known)

class Base64Known : public ::testing::TestWithParam<Known> {};

// The standard examples for the standard alphabet with padding.
TEST_P(Base64Known, EncodesAndDecodes) {
  // Both directions are compared with the fixed text, since a round trip alone would also pass if
  // encoder and decoder shared the same mistake.
  const auto plain = bytes_of(GetParam().plain);
  EXPECT_EQ(b64::encode(plain), GetParam().encoded);
  auto decoded = b64::decode(GetParam().encoded);
  ASSERT_TRUE(decoded) << vs::error_text(decoded.error());
  EXPECT_EQ(*decoded, plain);
}

// The byte 'f' is 01100110: its first six bits give 25, 'Z', and the last two, padded with zeros,
// give 32, 'g'. The bytes fb ff bf split into 62, 63, 62, 63 and so reach '+' and '/', the last
// two symbols. The zero bytes need the counted string constructor, as a plain literal would end at
// the first one.
INSTANTIATE_TEST_SUITE_P(Examples, Base64Known,
                         ::testing::Values(Known{"", ""}, Known{"f", "Zg=="}, Known{"fo", "Zm8="},
                                           Known{"foo", "Zm9v"}, Known{"foob", "Zm9vYg=="},
                                           Known{"fooba", "Zm9vYmE="},
                                           Known{"foobar", "Zm9vYmFy"},
                                           Known{"\xfb\xff\xbf", "+/+/"},
                                           Known{std::string(3, '\0'), "AAAA"},
                                           Known{"\xff\xff\xff\xff", "/////w=="}),
                         nuvo_test::ByLabel{});

class Base64Lengths : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Base64Lengths, EveryByteValueRoundTrips) {
  std::vector<std::uint8_t> data(GetParam());
  // Because 7 is odd, 256 consecutive steps hit each byte value exactly once, so the sizes from
  // 256 up cover them all.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const std::string text = b64::encode(data);
  // Each started group of 3 bytes takes 4 characters: 4 bytes give (4 + 2) / 3 = 2 groups, so 8
  // characters.
  EXPECT_EQ(text.size(), (data.size() + 2) / 3 * 4);
  auto back = b64::decode(text);
  ASSERT_TRUE(back) << vs::error_text(back.error());
  EXPECT_EQ(*back, data);
}

// The run from 255 to 258 goes from one multiple of 3 to the next, covering each padding length.
INSTANTIATE_TEST_SUITE_P(Sizes, Base64Lengths,
                         ::testing::Values(0, 1, 2, 3, 4, 5, 255, 256, 257, 258, 1000, 4099),
                         nuvo_test::ByLabel{});

struct BadText {
  std::string text;
  const char* message;
};
std::string label(const BadText& c) { return c.text; }
NUVO_TEST_LABELLED(BadText)

class Base64Refusals : public ::testing::TestWithParam<BadText> {};

TEST_P(Base64Refusals, NameTheFault) {
  auto decoded = b64::decode(GetParam().text);
  ASSERT_FALSE(decoded) << "accepted: " << GetParam().text;
  EXPECT_EQ(vs::error_text(decoded.error()), GetParam().message);
}

// The length is checked before the characters, so the trailing newline in a 5-character text is
// reported as a bad length. In "Zh==" the 'h' is 33, binary 100001, and its low four bits belong
// to no byte, so they must be zero; 'g', 32, would pass. In "Zm9=" the same holds for the low two
// bits of '9', 61. Padding in the middle is reported at its first '='.
INSTANTIATE_TEST_SUITE_P(
    Texts, Base64Refusals,
    ::testing::Values(
        BadText{"Zg=", "base64 text length 3 is not a multiple of 4"},
        BadText{"Zm9vY", "base64 text length 5 is not a multiple of 4"},
        BadText{"Zm9v\n", "base64 text length 5 is not a multiple of 4"},
        BadText{"Zh==", "base64 text has non-zero bits before its padding"},
        BadText{"Zm9=", "base64 text has non-zero bits before its padding"},
        BadText{"Z===", "invalid base64 character '=' at offset 1"},
        BadText{"====", "invalid base64 character '=' at offset 0"},
        BadText{"=Zg=", "invalid base64 character '=' at offset 0"},
        BadText{"Zg==Zg==", "invalid base64 character '=' at offset 2"},
        BadText{"Zm9vYmF ", "invalid base64 character byte 0x20 at offset 7"},
        BadText{"Zm-v", "invalid base64 character '-' at offset 2"},
        BadText{"Zm_v", "invalid base64 character '_' at offset 2"},
        BadText{"Zm9v\r\nYg", "invalid base64 character byte 0x0d at offset 4"},
        BadText{std::string("Zm\0v", 4), "invalid base64 character byte 0x00 at offset 2"},
        BadText{"\xff\xff\xff\xff", "invalid base64 character byte 0xff at offset 0"}),
                         nuvo_test::ByLabel{});

}  // namespace
