/*
 * Checks how a track, a single count of queries, is written as "num_queries=N", read back from
 * text or a JSON string, and validated. The reader is tested with odd but accepted spellings and
 * with refusals, where the error quotes the whole text and carries one cause. The later tests hold
 * the two sides together: counts that validate refuses are neither written nor read. The last test
 * ties the upper limit to the 32-bit size from which it follows.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "param_names.hpp"
#include "nuvo_challenges/vector_search/track.hpp"

namespace vs = nuvo_challenges::vector_search;
using nlohmann::json;

namespace {

class TrackRoundTrip : public ::testing::TestWithParam<std::uint32_t> {};

// The text is also compared with a spelled-out form, since a round trip alone would pass if writer
// and reader changed the key together.
TEST_P(TrackRoundTrip, TextAndJsonReadBackEqual) {
  const vs::Track track{GetParam()};
  const std::string text = vs::to_string(track);
  EXPECT_EQ(text, "num_queries=" + std::to_string(GetParam()));
  auto parsed = vs::parse_track(text);
  ASSERT_TRUE(parsed) << vs::error_text(parsed.error());
  EXPECT_EQ(*parsed, track);

  json j = track;
  ASSERT_TRUE(j.is_string());
  auto read = vs::read_track(j);
  ASSERT_TRUE(read) << vs::error_text(read.error());
  EXPECT_EQ(*read, track);
}

INSTANTIATE_TEST_SUITE_P(Counts, TrackRoundTrip,
                         ::testing::Values(1u, 7u, 10u, 1000u, 10000u, 171798u),
                         nuvo_test::ByLabel{});

struct Spelling {
  const char* text;
  std::uint32_t num_queries;
};
std::string label(const Spelling& c) { return c.text; }
NUVO_TEST_LABELLED(Spelling)

class TrackSpellings : public ::testing::TestWithParam<Spelling> {};

TEST_P(TrackSpellings, AreAccepted) {
  auto parsed = vs::parse_track(GetParam().text);
  ASSERT_TRUE(parsed) << vs::error_text(parsed.error());
  EXPECT_EQ(parsed->num_queries, GetParam().num_queries);
}

// Spaces and tabs are dropped around both the key and the value. Leading zeros do not count
// towards the size of a number, so even a long run of them before a 1 reads as 1 and is not too
// large.
INSTANTIATE_TEST_SUITE_P(
    Blanks, TrackSpellings,
    ::testing::Values(Spelling{"num_queries=10", 10}, Spelling{" num_queries = 10 ", 10},
                      Spelling{"\tnum_queries=\t25\t", 25}, Spelling{"num_queries=0010", 10},
                      Spelling{"num_queries=171798", 171798},
                      Spelling{"num_queries=0000000000000000000001", 1}),
                         nuvo_test::ByLabel{});

struct Refusal {
  const char* text;
  const char* cause;  // the full first cause under "invalid track '<text>'"
};
std::string label(const Refusal& c) { return c.text; }
NUVO_TEST_LABELLED(Refusal)

class TrackRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(TrackRefusals, NameTheProblem) {
  auto parsed = vs::parse_track(GetParam().text);
  ASSERT_FALSE(parsed) << "accepted: " << GetParam().text;
  // The text is quoted as it was given, blanks included, so a text of three spaces appears as
  // three spaces between the quotes.
  EXPECT_EQ(parsed.error().message(), std::string("invalid track '") + GetParam().text + "'");
  // An ASSERT, because the next line reads element 0 and must not run on an empty list.
  ASSERT_EQ(vs::error_causes(parsed.error()).size(), 1u);
  EXPECT_EQ(vs::error_causes(parsed.error())[0], GetParam().cause);
}

// The expected causes fix the order of the checks. Digits come before range: twenty nines and an x
// are not a number, while digits alone are too large however many there are. 4294967296 is 2^32
// and would become 0 if cut to 32 bits. Pairs are split at commas and counted from 1, and the
// first '=' ends the key, so "10=3" is a value. A repeated key is refused even with an equal
// value, and a newline is not a blank to be dropped.
INSTANTIATE_TEST_SUITE_P(
    Texts, TrackRefusals,
    ::testing::Values(
        Refusal{"", "missing key 'num_queries'"},
        Refusal{"   ", "missing key 'num_queries'"},
        Refusal{"num_queries=", "value of 'num_queries' is empty"},
        Refusal{"num_queries=-1", "value of 'num_queries' is not an unsigned decimal number: '-1'"},
        Refusal{"num_queries=+1", "value of 'num_queries' is not an unsigned decimal number: '+1'"},
        Refusal{"num_queries=1.5", "value of 'num_queries' is not an unsigned decimal number: '1.5'"},
        Refusal{"num_queries=1 0", "value of 'num_queries' is not an unsigned decimal number: '1 0'"},
        Refusal{"num_queries=0x10", "value of 'num_queries' is not an unsigned decimal number: '0x10'"},
        Refusal{"num_queries=1e3", "value of 'num_queries' is not an unsigned decimal number: '1e3'"},
        Refusal{"num_queries=10=3", "value of 'num_queries' is not an unsigned decimal number: '10=3'"},
        Refusal{"num_queries=99999999999999999999x",
                "value of 'num_queries' is not an unsigned decimal number: '99999999999999999999x'"},
        Refusal{"num_queries=0", "num_queries must be at least 1"},
        Refusal{"num_queries=171799", "value of 'num_queries' is too large: 171799 (at most 171798)"},
        Refusal{"num_queries=4294967296",
                "value of 'num_queries' is too large: 4294967296 (at most 171798)"},
        Refusal{"num_queries=99999999999999999999999",
                "value of 'num_queries' is too large: 99999999999999999999999 (at most 171798)"},
        Refusal{"num_queries=10,num_queries=10", "key 'num_queries' is given more than once"},
        Refusal{"num_queries=10,num_queries=11", "key 'num_queries' is given more than once"},
        Refusal{"num_queries=10,seed=3", "unknown key 'seed' (the only key is 'num_queries')"},
        Refusal{"Num_Queries=10", "unknown key 'Num_Queries' (the only key is 'num_queries')"},
        Refusal{"num_queries=10,", "pair 2 is empty"},
        Refusal{",num_queries=10", "pair 1 is empty"},
        Refusal{"num_queries=10, ,x=1", "pair 2 is empty"},
        Refusal{"num_queries", "pair 1 ('num_queries') has no '='"},
        Refusal{"num_queries:10", "pair 1 ('num_queries:10') has no '='"},
        Refusal{"=10", "pair 1 has an empty key"},
        Refusal{"num_queries=10;x=1",
                "value of 'num_queries' is not an unsigned decimal number: '10;x=1'"},
        Refusal{"num_queries=\n10", "value of 'num_queries' is not an unsigned decimal number: '\n10'"}),
                         nuvo_test::ByLabel{});

class TrackJsonKinds : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(TrackJsonKinds, NonTextIsRefusedWithTheExpectation) {
  const auto [document, kind] = GetParam();
  auto read = vs::read_track(json::parse(document));
  ASSERT_FALSE(read);
  EXPECT_EQ(vs::error_text(read.error()),
            std::string("invalid type: ") + kind +
                ", expected a string of the form 'key=value,key=value'");
}

// A bare 10 is refused although it would be a valid count. The cases are named by document,
// because a pair has no label function: 1.5 becomes 1_1_5.
INSTANTIATE_TEST_SUITE_P(Values, TrackJsonKinds,
                         ::testing::Values(std::pair{"10", "number"}, std::pair{"1.5", "number"},
                                           std::pair{"{\"num_queries\":10}", "object"},
                                           std::pair{"[\"num_queries=10\"]", "array"},
                                           std::pair{"null", "null"},
                                           std::pair{"true", "boolean"}),
                         [](const auto& info) { return nuvo_test::param_name(info.index, info.param.first); });

// The error is the one parse_track gives, message and cause joined by ": ", with nothing about
// JSON added.
TEST(TrackJson, TextIsParsedAndItsErrorsPassThrough) {
  auto bad = vs::read_track(json("num_queries=abc"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(vs::error_text(bad.error()),
            "invalid track 'num_queries=abc': value of 'num_queries' is not an unsigned "
            "decimal number: 'abc'");
}

struct Validity {
  std::uint32_t num_queries;
  bool valid;
};
std::string label(const Validity& c) { return std::to_string(c.num_queries); }
NUVO_TEST_LABELLED(Validity)

class TrackValidate : public ::testing::TestWithParam<Validity> {};

TEST_P(TrackValidate, RefusesZeroAndOverflowingSizes) {
  auto problem = vs::validate(vs::Track{GetParam().num_queries});
  EXPECT_EQ(!problem.has_value(), GetParam().valid);
  // Zero is refused for another reason, being below the minimum, so the text about 32 bits is
  // expected for the large counts alone.
  if (problem && GetParam().num_queries > 0) {
    EXPECT_NE(problem->message().find("would not fit in 32 bits"), std::string::npos)
        << problem->message();
  }
}

// 171798 and 171799 are the two sides of the limit. 0xFFFFFFFF is the largest count the field can
// hold, where a product taken in 32 bits would wrap.
INSTANTIATE_TEST_SUITE_P(Bounds, TrackValidate,
                         ::testing::Values(Validity{0, false}, Validity{1, true},
                                           Validity{171798, true}, Validity{171799, false},
                                           Validity{0xFFFFFFFFu, false}),
                         nuvo_test::ByLabel{});

// What the writer writes reads back; what the reader refuses the writer does not write.
TEST_P(TrackValidate, WriterRefusesWhatTheReaderRefuses) {
  const vs::Track track{GetParam().num_queries};
  if (GetParam().valid) {
    auto parsed = vs::parse_track(vs::to_string(track));
    ASSERT_TRUE(parsed) << vs::error_text(parsed.error());
    EXPECT_EQ(*parsed, track);
    auto read = vs::read_track(json(track));
    ASSERT_TRUE(read) << vs::error_text(read.error());
    EXPECT_EQ(*read, track);
  } else {
    // describe writes a count without checking it, so it can supply the text of a track that
    // to_string refuses, such as "num_queries=0". The reader must refuse that text, and the
    // conversion to JSON must throw just as to_string does.
    EXPECT_FALSE(vs::parse_track(vs::describe(track)));
    EXPECT_THROW((void)vs::to_string(track), std::invalid_argument);
    EXPECT_THROW((void)json(track), std::invalid_argument);
  }
  EXPECT_EQ(vs::describe(track), "num_queries=" + std::to_string(GetParam().num_queries));
}

TEST(TrackWriter, NamesWhyATrackIsNotWritten) {
  try {
    (void)vs::to_string(vs::Track{0});
    // Reached when nothing was thrown; without it the test would pass in silence.
    FAIL() << "Track{0} was written";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "cannot write track num_queries=0: num_queries must be at least 1");
  }
}

// Checks the limit from both sides, so it can be neither too high nor needlessly low. At 25000
// floats per query, 171798 queries give 4294950000, below 2^32 = 4294967296, and one query more
// gives 4294975000, which is past it.
TEST(TrackLimit, IsTheLargestCountWhoseDatabaseSizeFitsIn32Bits) {
  // The first factor is widened to 64 bits so that the products below cannot wrap and hide an
  // overflow.
  const std::uint64_t floats_per_query = std::uint64_t{vs::kVectorDims} * vs::kDatabaseVectorsPerQuery;
  EXPECT_LT(floats_per_query * vs::kMaxNumQueries, std::uint64_t{1} << 32);
  EXPECT_GE(floats_per_query * (vs::kMaxNumQueries + 1), std::uint64_t{1} << 32);
}

}  // namespace
