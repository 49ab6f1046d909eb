#include <gtest/gtest.h>

#include <limits>
#include <random>

#include <nlohmann/json.hpp>

#include "nuvo_challenges/vector_search/base64.hpp"
#include "nuvo_challenges/vector_search/compression.hpp"
#include "nuvo_challenges/vector_search/solution.hpp"

namespace vs = nuvo_challenges::vector_search;
using nlohmann::json;

namespace {

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

std::vector<std::uint64_t> random_indexes(std::size_t n, std::uint64_t bound) {
  std::mt19937_64 gen(n);
  std::vector<std::uint64_t> v(n);
  for (auto& x : v) x = gen() % bound;
  return v;
}

TEST(SolutionBinary, IsACountThenIndexesAllLittleEndian64Bit) {
  const auto bytes = vs::encode_binary(vs::SolutionData{{0x0102030405060708ull, 9}});
  const std::vector<std::uint8_t> expected = {
      2, 0, 0, 0, 0, 0, 0, 0,                          // count
      0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // indexes[0]
      9, 0, 0, 0, 0, 0, 0, 0};                         // indexes[1]
  EXPECT_EQ(bytes, expected);
}

class SolutionRoundTrip : public ::testing::TestWithParam<std::vector<std::uint64_t>> {};

TEST_P(SolutionRoundTrip, EveryLayerReadsBackEqual) {
  const vs::Solution solution{GetParam()};
  auto binary = vs::decode_binary(vs::encode_binary(vs::to_data(solution)));
  ASSERT_TRUE(binary) << vs::error_text(binary.error());
  EXPECT_EQ(vs::from_data(*binary), solution);

  const std::string text = vs::encode_solution(solution);
  auto decoded = vs::decode_solution(text);
  ASSERT_TRUE(decoded) << vs::error_text(decoded.error());
  EXPECT_EQ(*decoded, solution);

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

INSTANTIATE_TEST_SUITE_P(
    Lists, SolutionRoundTrip,
    ::testing::Values(std::vector<std::uint64_t>{}, std::vector<std::uint64_t>{0},
                      std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                      std::vector<std::uint64_t>{kMax64, 0, 42, kMax64 - 1},
                      random_indexes(1000, 100000),
                      random_indexes(vs::kMaxSolutionIndexes, 17179800)));

TEST(SolutionText, RefusesMoreIndexesThanAnyTrackAllows) {
  const vs::Solution too_long{std::vector<std::uint64_t>(vs::kMaxSolutionIndexes + 1, 3)};
  auto decoded = vs::decode_solution(vs::encode_solution(too_long));
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().message(), "invalid solution: its compressed layer is malformed");
  EXPECT_EQ(vs::error_causes(decoded.error()),
            std::vector<std::string>{"decompressed data is larger than 1374392 bytes"});
}

struct BadBody {
  std::vector<std::uint8_t> bytes;
  const char* message;
};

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
                "body announces 18446744073709551615 indexes but holds 0 bytes after its count"}));

TEST(SolutionText, NamesTheBase64Layer) {
  auto decoded = vs::decode_solution("not base64!");
  ASSERT_FALSE(decoded);
  EXPECT_EQ(vs::error_text(decoded.error()),
            "invalid solution: its base64 layer is malformed: base64 text length 11 is not a "
            "multiple of 4");
}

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
                                           std::pair{"false", "boolean"}));

struct GoodRecord {
  const char* document;
  std::vector<std::uint64_t> indexes;
};

class SolutionDataAccepts : public ::testing::TestWithParam<GoodRecord> {};

TEST_P(SolutionDataAccepts, BothRecordForms) {
  auto data = vs::read_solution_data(json::parse(GetParam().document));
  ASSERT_TRUE(data) << vs::error_text(data.error());
  EXPECT_EQ(data->indexes, GetParam().indexes);
}

INSTANTIATE_TEST_SUITE_P(
    Records, SolutionDataAccepts,
    ::testing::Values(GoodRecord{R"({"indexes": [1, 2, 3]})", {1, 2, 3}},
                      GoodRecord{R"({"indexes": []})", {}},
                      GoodRecord{R"({"indexes": [18446744073709551615]})", {kMax64}},
                      GoodRecord{R"([["indexes", [4, 5]]])", {4, 5}},
                      GoodRecord{R"([[0, [6]]])", {6}}));

TEST(SolutionDataAccepts, SignedButNonNegativeJsonIntegers) {
  json record = json::object();
  record["indexes"] = json::array({json(std::int64_t{7}), json(std::int64_t{0})});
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

class SolutionDataRefusals : public ::testing::TestWithParam<BadRecord> {};

TEST_P(SolutionDataRefusals, NameTheFault) {
  auto data = vs::read_solution_data(json::parse(GetParam().document));
  ASSERT_FALSE(data) << "accepted: " << GetParam().document;
  EXPECT_EQ(vs::error_text(data.error()), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Records, SolutionDataRefusals,
    ::testing::Values(
        BadRecord{"5", "invalid type: number, expected struct SolutionData"},
        BadRecord{R"("indexes")", "invalid type: string, expected struct SolutionData"},
        BadRecord{"null", "invalid type: null, expected struct SolutionData"},
        BadRecord{"true", "invalid type: boolean, expected struct SolutionData"},
        BadRecord{R"([[true, [1]]])",
                  "invalid SolutionData: invalid type: boolean, expected field identifier"},
        BadRecord{R"([[1.5, [1]]])",
                  "invalid SolutionData: invalid type: number, expected field identifier"},
        BadRecord{R"([[-1, [1]]])",
                  "invalid SolutionData: invalid type: number, expected field identifier"},
        BadRecord{R"([[null, [1]]])",
                  "invalid SolutionData: invalid type: null, expected field identifier"},
        BadRecord{R"([[["indexes"], [1]]])",
                  "invalid SolutionData: invalid type: array, expected field identifier"},
        BadRecord{R"([[{}, [1]]])",
                  "invalid SolutionData: invalid type: object, expected field identifier"},
        BadRecord{R"([[1, [1]]])",
                  "invalid SolutionData: unknown field position 1, expected 0 (indexes)"},
        BadRecord{R"([5])",
                  "invalid SolutionData: entry 0: invalid type: number, expected a [key, value] entry"},
        BadRecord{R"([["indexes"]])",
                  "invalid SolutionData: entry 0: invalid length 1, expected a [key, value] entry"},
        BadRecord{R"({})", "invalid SolutionData: missing field 'indexes'"},
        BadRecord{R"([])", "invalid SolutionData: missing field 'indexes'"},
        BadRecord{R"({"indexes": [1], "extra": 2})",
                  "invalid SolutionData: unknown field 'extra', expected 'indexes'"},
        BadRecord{R"({"Indexes": [1]})",
                  "invalid SolutionData: unknown field 'Indexes', expected 'indexes'"},
        BadRecord{R"([["indexes", [1]], ["indexes", [2]]])",
                  "invalid SolutionData: duplicate field 'indexes'"},
        BadRecord{R"([[0, [1]], ["indexes", [2]]])",
                  "invalid SolutionData: duplicate field 'indexes'"},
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
                  "unsigned 64-bit integer"}));

}  // namespace
