/*
 * Checks the binary, text and JSON forms of a solution: index lists are written and read back, and
 * damaged input must be refused with an exact error text. The text form has three layers, a binary
 * body (a count, then the indexes), compression and base64, and the reader undoes them in the
 * opposite order, so a refusal names the layer that failed. To blame an inner layer, a test wraps
 * bad bytes in valid outer ones. Tables of cases feed the parameterised tests.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <limits>
#include <random>

#include <nlohmann/json.hpp>

#include "param_names.hpp"
#include "nuvo_challenges/vector_search/base64.hpp"
#include "nuvo_challenges/vector_search/compression.hpp"
#include "nuvo_challenges/vector_search/solution.hpp"

namespace vs = nuvo_challenges::vector_search;
using nlohmann::json;

namespace {

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// The generator is seeded with the length, so the same length and bound give the same list on
// every run and a failure can be repeated. `bound` is a divisor and must not be 0; results lie in
// 0 to bound - 1.
std::vector<std::uint64_t> random_indexes(std::size_t n, std::uint64_t bound) {
  std::mt19937_64 gen(n);
  std::vector<std::uint64_t> v(n);
  for (auto& x : v) x = gen() % bound;
  return v;
}

// A round trip cannot replace this comparison with fixed bytes, since a writer and a reader that
// changed byte order together would still agree. The first index has eight different bytes, so any
// swap shows.
TEST(SolutionBinary, IsACountThenIndexesAllLittleEndian64Bit) {
  const auto bytes = vs::encode_binary(vs::SolutionData{{0x0102030405060708ull, 9}});
  const std::vector<std::uint8_t> expected = {
      2, 0, 0, 0, 0, 0, 0, 0,                          // count
      0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // indexes[0]
      9, 0, 0, 0, 0, 0, 0, 0};                         // indexes[1]
  EXPECT_EQ(bytes, expected);
}

// A list of indexes, shown by its length (the long ones would fill the listing).
struct IndexList {
  std::vector<std::uint64_t> values;
};
// Must be declared before NUVO_TEST_LABELLED, whose PrintTo calls it. Without that PrintTo,
// GoogleTest would dump the struct's raw bytes.
std::string label(const IndexList& c) { return std::to_string(c.values.size()) + "_indexes"; }
NUVO_TEST_LABELLED(IndexList)

class SolutionRoundTrip : public ::testing::TestWithParam<IndexList> {};

// Takes one list through the binary body, the text, the text as a JSON string and the plain JSON
// record. Each ASSERT ends the test when a reader refused, as there is then no value to
// dereference.
TEST_P(SolutionRoundTrip, EveryLayerReadsBackEqual) {
  const vs::Solution solution{GetParam().values};
  auto binary = vs::decode_binary(vs::encode_binary(vs::to_data(solution)));
  ASSERT_TRUE(binary) << vs::error_text(binary.error());
  EXPECT_EQ(vs::from_data(*binary), solution);

  const std::string text = vs::encode_solution(solution);
  auto decoded = vs::decode_solution(text);
  ASSERT_TRUE(decoded) << vs::error_text(decoded.error());
  EXPECT_EQ(*decoded, solution);

  // A Solution becomes a JSON string holding the very text encode_solution gave; dump and parse
  // then send it through JSON's quoting as well.
  json j = solution;
  ASSERT_TRUE(j.is_string());
  EXPECT_EQ(j.get<std::string>(), text);
  auto read = vs::read_solution(json::parse(j.dump()));
  ASSERT_TRUE(read) << vs::error_text(read.error());
  EXPECT_EQ(*read, solution);

  json record = vs::to_data(solution);
  auto data = vs::read_solution_data(json::parse(record.dump()));
  ASSERT_TRUE(data) << vs::error_text(data.error());
  EXPECT_EQ(vs::from_data(*data), solution);
}

// The lists cover no index, a single zero, values at the top of the 64-bit range that a signed or
// floating-point step would spoil, and the longest list the default bound admits. The fourth is
// named 3_4_indexes: its position, then its length.
INSTANTIATE_TEST_SUITE_P(
    Lists, SolutionRoundTrip,
    ::testing::Values(IndexList{{}}, IndexList{{0}}, IndexList{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
                      IndexList{{kMax64, 0, 42, kMax64 - 1}}, IndexList{random_indexes(1000, 100000)},
                      IndexList{random_indexes(vs::kMaxNumQueries, 17179800)}),
                         nuvo_test::ByLabel{});

// No track has more queries than kMaxNumQueries, so no reader needs to inflate a longer
// body: one index more is refused, both by default and with the caller's query count.
TEST(SolutionText, RefusesMoreIndexesThanTheBound) {
  const vs::Solution longest{random_indexes(vs::kMaxNumQueries, 1000)};
  const vs::Solution one_more{random_indexes(vs::kMaxNumQueries + 1, 1000)};
  auto decoded = vs::decode_solution(vs::encode_solution(longest));
  ASSERT_TRUE(decoded) << vs::error_text(decoded.error());
  EXPECT_EQ(*decoded, longest);
  auto refused = vs::decode_solution(vs::encode_solution(one_more));
  ASSERT_FALSE(refused);
  // The bound is the longest body: 8 bytes of count plus 171798 indexes of 8 bytes make 1374392.
  // One more index needs 1374400, and the message shows that decompression refuses it, not the
  // check of the count.
  EXPECT_EQ(vs::error_text(refused.error()),
            "invalid solution: its compressed layer is malformed: decompressed data is larger "
            "than 1374392 bytes");

  // A query count of 10 lowers the bound to 8 + 10 * 8 = 88 bytes. Ten indexes fill it exactly;
  // eleven need 96 and are refused, although the default bound would admit them.
  const vs::Solution ten{random_indexes(10, 1000)}, eleven{random_indexes(11, 1000)};
  auto at_count = vs::read_solution(json(vs::encode_solution(ten)), 10);
  ASSERT_TRUE(at_count) << vs::error_text(at_count.error());
  EXPECT_EQ(*at_count, ten);
  auto past_count = vs::read_solution(json(vs::encode_solution(eleven)), 10);
  ASSERT_FALSE(past_count);
  EXPECT_EQ(vs::error_text(past_count.error()),
            "invalid solution: its compressed layer is malformed: decompressed data is larger "
            "than 88 bytes");
}

// Streams that would inflate far past any solution (all zeros, and a consistent body whose
// count asks for 4 Mi indexes) are refused with the bound, without inflating them whole:
// the body the reader keeps is at most one byte past the bound.
TEST(SolutionText, RefusesBodiesThatWouldInflatePastTheBound) {
  constexpr std::size_t kBig = std::size_t{32} << 20;
  // Read as a body, this is a count of 0 with stray bytes after it, a fault of the binary layer
  // too. The expected message shows that the size bound is met first.
  std::vector<std::uint8_t> zeros(kBig);
  std::vector<std::uint8_t> consistent(kBig + 8, 0);
  // 33554432 / 8 = 4194304 indexes, so count and length agree and the size is the one thing wrong
  // with this body.
  const std::uint64_t count = kBig / 8;
  // Low byte first, as the binary form has it: 4194304 is 0x400000, so byte 2 becomes 0x40 and the
  // others stay 0.
  for (int i = 0; i < 8; ++i) consistent[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(count >> (8 * i));
  for (const auto* body : {&zeros, &consistent}) {
    const std::string text = vs::base64::encode(vs::compression::compress(*body));
    EXPECT_LT(text.size(), kBig / 500);  // a small text
    auto refused = vs::decode_solution(text);
    ASSERT_FALSE(refused);
    EXPECT_EQ(vs::error_text(refused.error()),
              "invalid solution: its compressed layer is malformed: decompressed data is "
              "larger than 1374392 bytes");
  }
}

struct BadBody {
  std::vector<std::uint8_t> bytes;
  const char* message;
};
// An empty body has no first byte to read, so 0 takes its place and the case is named 0_0_bytes_0.
std::string label(const BadBody& c) { return std::to_string(c.bytes.size()) + "_bytes_" + std::to_string(c.bytes.empty() ? 0 : c.bytes[0]); }
NUVO_TEST_LABELLED(BadBody)

class BinaryRefusals : public ::testing::TestWithParam<BadBody> {};

TEST_P(BinaryRefusals, NameTheFault) {
  auto data = vs::decode_binary(GetParam().bytes);
  ASSERT_FALSE(data);
  EXPECT_EQ(vs::error_text(data.error()), GetParam().message);

  // The same fault seen through the whole text form names the binary layer.
  auto text = vs::base64::encode(vs::compression::compress(GetParam().bytes));
  auto solution = vs::decode_solution(text);
  ASSERT_FALSE(solution);
  EXPECT_EQ(vs::error_text(solution.error()),
            std::string("invalid solution: its binary layer is malformed: ") + GetParam().message);
}

// A body must hold exactly 8 bytes plus 8 for each announced index. The cases cut the count short
// or put too few, too many or a broken number of bytes after it. The last announces 2^64 - 1
// indexes, whose size in bytes does not fit in 64 bits, and must be refused all the same.
INSTANTIATE_TEST_SUITE_P(
    Bodies, BinaryRefusals,
    ::testing::Values(
        BadBody{{}, "body of 0 bytes is too short for its 8-byte count"},
        BadBody{{1, 0, 0, 0, 0, 0, 0}, "body of 7 bytes is too short for its 8-byte count"},
        BadBody{{1, 0, 0, 0, 0, 0, 0, 0}, "body announces 1 indexes but holds 0 bytes after its count"},
        BadBody{{0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0},
                "body announces 0 indexes but holds 8 bytes after its count"},
        BadBody{{1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0},
                "body announces 1 indexes but holds 9 bytes after its count"},
        BadBody{{1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0},
                "body announces 1 indexes but holds 3 bytes after its count"},
        BadBody{{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
                "body announces 18446744073709551615 indexes but holds 0 bytes after its count"}),
                         nuvo_test::ByLabel{});

TEST(SolutionText, NamesTheBase64Layer) {
  auto decoded = vs::decode_solution("not base64!");
  ASSERT_FALSE(decoded);
  EXPECT_EQ(vs::error_text(decoded.error()),
            "invalid solution: its base64 layer is malformed: base64 text length 11 is not a "
            "multiple of 4");
}

// The bytes are a correct binary body, one index of value 5, but the compression step is left out.
// Base64 opens and decompression is the first layer to fail.
TEST(SolutionText, NamesTheCompressedLayer) {
  const std::vector<std::uint8_t> raw = {1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0};
  auto decoded = vs::decode_solution(vs::base64::encode(raw));
  ASSERT_FALSE(decoded);
  EXPECT_EQ(vs::error_text(decoded.error()),
            "invalid solution: its compressed layer is malformed: incorrect header check");
}

class SolutionJsonKinds : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(SolutionJsonKinds, NonTextIsRefusedWithTheExpectation) {
  const auto [document, kind] = GetParam();
  auto read = vs::read_solution(json::parse(document));
  ASSERT_FALSE(read);
  EXPECT_EQ(vs::error_text(read.error()),
            std::string("invalid type: ") + kind +
                ", expected a base64-encoded, compressed, binary-serialised solution");
}

INSTANTIATE_TEST_SUITE_P(Values, SolutionJsonKinds,
                         ::testing::Values(std::pair{"3", "number"},
                                           std::pair{"{\"indexes\":[1]}", "object"},
                                           std::pair{"[1, 2]", "array"}, std::pair{"null", "null"},
                                           std::pair{"false", "boolean"}),
                         [](const auto& info) { return nuvo_test::param_name(info.index, info.param.second); });

struct GoodRecord {
  const char* document;
  std::vector<std::uint64_t> indexes;
};
// The document is the label, and param_name cleans it: the first case becomes 0__indexes_1_2_3,
// its second underscore standing for the punctuation before the field name.
std::string label(const GoodRecord& c) { return c.document; }
NUVO_TEST_LABELLED(GoodRecord)

class SolutionDataAccepts : public ::testing::TestWithParam<GoodRecord> {};

TEST_P(SolutionDataAccepts, ObjectsKeyedByFieldName) {
  auto data = vs::read_solution_data(json::parse(GetParam().document));
  ASSERT_TRUE(data) << vs::error_text(data.error());
  EXPECT_EQ(data->indexes, GetParam().indexes);
}

INSTANTIATE_TEST_SUITE_P(
    Records, SolutionDataAccepts,
    ::testing::Values(GoodRecord{R"({"indexes": [1, 2, 3]})", {1, 2, 3}},
                      GoodRecord{R"({"indexes": []})", {}},
                      GoodRecord{R"({"indexes": [18446744073709551615]})", {kMax64}}),
                         nuvo_test::ByLabel{});

// The JSON parser stores non-negative integers as unsigned, so the table above cannot produce this
// case. Values built from std::int64_t keep the signed kind, and the reader must accept them by
// their value.
TEST(SolutionDataAccepts, SignedButNonNegativeJsonIntegers) {
  json record = json::object();
  record["indexes"] = json::array({json(std::int64_t{7}), json(std::int64_t{0})});
  // is_number_integer is true for both kinds, so the second condition is what proves that the
  // number is stored as signed.
  ASSERT_TRUE(record["indexes"][0].is_number_integer() &&
              !record["indexes"][0].is_number_unsigned());
  auto data = vs::read_solution_data(record);
  ASSERT_TRUE(data) << vs::error_text(data.error());
  EXPECT_EQ(data->indexes, (std::vector<std::uint64_t>{7, 0}));
}

struct BadRecord {
  const char* document;
  const char* message;
};
// Cleaning can make labels equal: [] and {} both turn into "empty", and the index in front keeps
// 6_empty and 7_empty apart.
std::string label(const BadRecord& c) { return c.document; }
NUVO_TEST_LABELLED(BadRecord)

class SolutionDataRefusals : public ::testing::TestWithParam<BadRecord> {};

TEST_P(SolutionDataRefusals, NameTheFault) {
  auto data = vs::read_solution_data(json::parse(GetParam().document));
  ASSERT_FALSE(data) << "accepted: " << GetParam().document;
  EXPECT_EQ(vs::error_text(data.error()), GetParam().message);
}

// A negative integer is an invalid value, while 1.0 is an invalid type because it is stored as
// floating point. So is 18446744073709551616, or 2^64, which the parser cannot hold as an integer
// and turns into a double. The number in brackets is the element's position, counted from 0. An
// unknown field is reported ahead of a missing one, as the Indexes case shows.
INSTANTIATE_TEST_SUITE_P(
    Records, SolutionDataRefusals,
    ::testing::Values(
        BadRecord{"5", "invalid type: number, expected struct SolutionData"},
        BadRecord{R"("indexes")", "invalid type: string, expected struct SolutionData"},
        BadRecord{"null", "invalid type: null, expected struct SolutionData"},
        BadRecord{"true", "invalid type: boolean, expected struct SolutionData"},
        // A list of [key, value] pairs is no record.
        BadRecord{R"([["indexes", [4, 5]]])", "invalid type: array, expected struct SolutionData"},
        BadRecord{R"([[0, [6]]])", "invalid type: array, expected struct SolutionData"},
        BadRecord{R"([])", "invalid type: array, expected struct SolutionData"},
        BadRecord{R"({})", "invalid SolutionData: missing field 'indexes'"},
        BadRecord{R"({"indexes": [1], "extra": 2})",
                  "invalid SolutionData: unknown field 'extra', expected 'indexes'"},
        BadRecord{R"({"Indexes": [1]})",
                  "invalid SolutionData: unknown field 'Indexes', expected 'indexes'"},
        BadRecord{R"({"indexes": "1,2"})",
                  "invalid SolutionData: field 'indexes': invalid type: string, expected a list "
                  "of unsigned 64-bit integers"},
        BadRecord{R"({"indexes": [1, -1]})",
                  "invalid SolutionData: field 'indexes'[1]: invalid value: -1, expected an "
                  "unsigned 64-bit integer"},
        BadRecord{R"({"indexes": [1.0]})",
                  "invalid SolutionData: field 'indexes'[0]: invalid type: number, expected an "
                  "unsigned 64-bit integer"},
        BadRecord{R"({"indexes": [18446744073709551616]})",
                  "invalid SolutionData: field 'indexes'[0]: invalid type: number, expected an "
                  "unsigned 64-bit integer"},
        BadRecord{R"({"indexes": [[1]]})",
                  "invalid SolutionData: field 'indexes'[0]: invalid type: array, expected an "
                  "unsigned 64-bit integer"}),
                         nuvo_test::ByLabel{});

}  // namespace
