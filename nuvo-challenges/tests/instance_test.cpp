/*
 * Checks the host-side arithmetic around the kernels without using a device: cluster counts,
 * buffer and grid sizes, cumulative weights, the index count check and the mapping of a kernel's
 * result to a score or an error. Most tests are tables, where a case struct holds the inputs with
 * the expected result and label turns a case into text. seeds() feeds the tests whose result must
 * be the same whatever the seed is. Floats are compared exactly, so the order of additions and the
 * rounding are part of what is tested.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <cmath>
#include <cstddef>
#include <limits>

#include "param_names.hpp"
#include "nuvo_challenges/vector_search/challenge_fields.hpp"
#include "nuvo_challenges/vector_search/instance.hpp"

namespace vs = nuvo_challenges::vector_search;

namespace {

// Gives 67 seeds: all zeros, the bytes 0 to 31, all ones, and 64 pseudo-random ones. The generator
// starts from a fixed value, so a failure repeats on the next run.
std::vector<vs::Seed> seeds() {
  std::vector<vs::Seed> out;
  out.push_back(vs::Seed{});
  vs::Seed counting{};
  for (std::size_t i = 0; i < 32; ++i) counting[i] = static_cast<std::uint8_t>(i);
  out.push_back(counting);
  vs::Seed ones;
  ones.fill(0xFF);
  out.push_back(ones);
  std::uint32_t x = 0x9E3779B9u;
  for (int s = 0; s < 64; ++s) {
    vs::Seed seed;
    for (auto& b : seed) {
      // One xorshift step for each byte. The state is never reset between seeds, so they differ,
      // and a nonzero state cannot turn into zero under these shifts.
      x ^= x << 13; x ^= x >> 17; x ^= x << 5;
      b = static_cast<std::uint8_t>(x);
    }
    out.push_back(seed);
  }
  return out;
}

struct ClusterCase {
  std::uint32_t num_queries;
  std::uint32_t num_clusters;
};
std::string label(const ClusterCase& c) { return std::to_string(c.num_queries) + "_queries"; }
NUVO_TEST_LABELLED(ClusterCase)

class ClusterCounts : public ::testing::TestWithParam<ClusterCase> {};

// The seed feeds a random term of the cluster count, but for these tracks the term is too small to
// move the rounded result. The seeds test the path through the seed, the fixed words the ends of
// the term.
TEST_P(ClusterCounts, DoNotDependOnTheSeed) {
  const auto sizes = vs::instance_sizes(vs::Track{GetParam().num_queries});
  for (const auto& seed : seeds()) {
    EXPECT_EQ(vs::cluster_count(seed, sizes.database_size), GetParam().num_clusters);
  }
  // The random term's whole range, its ends included.
  for (std::uint32_t word : {0u, 0xFFu, 0x80000000u, 0xFFFFFF00u, 0xFFFFFFFFu}) {
    EXPECT_EQ(vs::cluster_count_from_word(word, sizes.database_size), GetParam().num_clusters)
        << "word " << word;
  }
}

// The count is about database_size / 700 plus a term near 1, rounded. 35 queries give 3500 / 700 +
// 1 = 6, and 10000 give 1428.57 + 1 = 1429.57, so 1430.
INSTANTIATE_TEST_SUITE_P(Tracks, ClusterCounts,
                         ::testing::Values(ClusterCase{1, 1}, ClusterCase{7, 2}, ClusterCase{10, 2},
                                           ClusterCase{35, 6}, ClusterCase{100, 15},
                                           ClusterCase{1000, 144}, ClusterCase{10000, 1430},
                                           ClusterCase{171798, 24544}),
                         nuvo_test::ByLabel{});

// The database size is given directly, because a track yields multiples of 100 and could not
// produce 350 or 1050.
struct RoundingCase {
  std::uint32_t word;
  std::uint32_t database_size;
  std::uint32_t num_clusters;
};
std::string label(const RoundingCase& c) { return "size_" + std::to_string(c.database_size) + "_word_" + std::to_string(c.word); }
NUVO_TEST_LABELLED(RoundingCase)

class ClusterRounding : public ::testing::TestWithParam<RoundingCase> {};

// Exact halves (u + t = n + 0.5) round away from zero, not to even.
TEST_P(ClusterRounding, HalvesGoAwayFromZero) {
  EXPECT_EQ(vs::cluster_count_from_word(GetParam().word, GetParam().database_size),
            GetParam().num_clusters);
}

// 1050 and 2450 tell the rounding rules apart: 2.5 must give 3 and 4.5 must give 5, where rounding
// to even would give 2 and 4. Size 350 gives 2 either way. An empty database still gets one
// cluster.
INSTANTIATE_TEST_SUITE_P(Halves, ClusterRounding,
                         ::testing::Values(RoundingCase{0, 350, 2},    // 0.5 + 1.0
                                           RoundingCase{0, 1050, 3},   // 1.5 + 1.0
                                           RoundingCase{0, 2450, 5},   // 3.5 + 1.0
                                           RoundingCase{0, 0, 1},      // 0 + 1.0
                                           RoundingCase{0xFFFFFFFFu, 0, 1}),
                         nuvo_test::ByLabel{});

TEST(GenerationPlan, TenQueriesGiveTheDocumentedSizes) {
  for (const auto& seed : seeds()) {
    const auto plan = vs::plan_generation(seed, vs::Track{10});
    EXPECT_EQ(plan.sizes, (vs::InstanceSizes{10, 250, 1000}));
    EXPECT_EQ(plan.num_clusters, 2u);
    EXPECT_EQ(plan.seed_bytes, 32u);
    // Both tables hold 250 values for each of the two clusters, and the cumulative weights need
    // one entry more than there are clusters.
    EXPECT_EQ(plan.cluster_table_a_len, 500u);
    EXPECT_EQ(plan.cluster_weights_len, 2u);
    EXPECT_EQ(plan.cluster_table_b_len, 500u);
    EXPECT_EQ(plan.cumulative_weights_len, 3u);
    EXPECT_EQ(plan.database_vectors_len, 250000u);
    EXPECT_EQ(plan.query_vectors_len, 2500u);
    EXPECT_EQ(plan.generate_clusters_grid_x, 1u);
    EXPECT_EQ(plan.generate_vectors_grid_x, 1u);
  }
}

// The two grids are counted in blocks of 1024, the first over clusters and the second over
// database vectors.
struct GridCase {
  std::uint32_t num_queries;
  std::uint32_t clusters_grid;
  std::uint32_t vectors_grid;
  std::uint32_t database_len;
};
std::string label(const GridCase& c) { return std::to_string(c.num_queries) + "_queries"; }
NUVO_TEST_LABELLED(GridCase)

class GenerationGrids : public ::testing::TestWithParam<GridCase> {};

TEST_P(GenerationGrids, RoundUpToWholeBlocks) {
  const auto plan = vs::plan_generation(vs::Seed{}, vs::Track{GetParam().num_queries});
  EXPECT_EQ(plan.generate_clusters_grid_x, GetParam().clusters_grid);
  EXPECT_EQ(plan.generate_vectors_grid_x, GetParam().vectors_grid);
  EXPECT_EQ(plan.database_vectors_len, GetParam().database_len);
  // These lengths are checked against the plan's own cluster count, so they hold for each track
  // without listing the count again.
  EXPECT_EQ(plan.cluster_table_a_len, 250 * plan.num_clusters);
  EXPECT_EQ(plan.cumulative_weights_len, plan.num_clusters + 1);
}

// 1024 queries give 102,400 vectors, exactly 100 blocks, so rounding up must not add one. 10000
// give 1,000,000 / 1024 = 976.6, so 977. The last track needs 4,294,950,000 values, just under
// 2^32, so the length still fits in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Tracks, GenerationGrids,
    ::testing::Values(GridCase{1, 1, 1, 25000}, GridCase{10, 1, 1, 250000},
                      GridCase{11, 1, 2, 275000},   // 1100 vectors need a second block
                      GridCase{1024, 1, 100, 25600000},
                      GridCase{10000, 2, 977, 250000000},  // 1430 clusters
                      GridCase{171798, 24, 16778, 4294950000u}),
                         nuvo_test::ByLabel{});

TEST(InstanceSizes, DatabaseSizeIsAWrapping32BitProduct) {
  // Only tracks that validate() refuses get here; the product must still not be widened.
  EXPECT_EQ(vs::instance_sizes(vs::Track{42949673}).database_size, 42949673u * 100u);
  // 42949673 * 100 is 4,294,967,300, which is 4 more than 2^32.
  EXPECT_EQ(vs::instance_sizes(vs::Track{42949673}).database_size, 4u);
}

// K weights give K + 1 boundaries, starting at 0 and ending at 1.
struct BoundaryCase {
  std::vector<float> weights;
  std::vector<float> boundaries;
};
std::string label(const BoundaryCase& c) { return "weights " + nuvo_test::join(c.weights); }
NUVO_TEST_LABELLED(BoundaryCase)

class Boundaries : public ::testing::TestWithParam<BoundaryCase> {};

// Each inner boundary is the one before it plus weight / total. The last one is set to 1 instead
// of summed, so rounding cannot leave a gap at the top of the range.
TEST_P(Boundaries, AreCumulativeSharesEndingAtExactlyOne) {
  auto c = vs::cumulative_boundaries(GetParam().weights);
  ASSERT_TRUE(c) << vs::error_text(c.error());
  EXPECT_EQ(*c, GetParam().boundaries);
}

// A weight of zero repeats the boundary before it, as in 0, 0, 0.5, 0.5, 1, which leaves that
// cluster an empty interval. The long expected sums add the shares in the same order as the
// function, since float addition in another order may differ in the last bit.
INSTANTIATE_TEST_SUITE_P(
    Weights, Boundaries,
    ::testing::Values(BoundaryCase{{1.0f, 3.0f}, {0.0f, 0.25f, 1.0f}},
                      BoundaryCase{{5.0f}, {0.0f, 1.0f}},
                      BoundaryCase{{0.0f}, {0.0f, 1.0f}} /* never divides: K - 1 = 0 shares */,
                      BoundaryCase{{1.0f, 1.0f, 1.0f},
                                   {0.0f, 1.0f / 3.0f, 1.0f / 3.0f + 1.0f / 3.0f, 1.0f}},
                      BoundaryCase{{0.0f, 2.0f, 0.0f, 2.0f}, {0.0f, 0.0f, 0.5f, 0.5f, 1.0f}},
                      // 0.1 + 0.2 + 0.3 is not 0.6 in float; the last boundary is 1 regardless.
                      BoundaryCase{{0.1f, 0.2f, 0.3f, 0.4f},
                                   {0.0f, 0.1f / (0.1f + 0.2f + 0.3f + 0.4f),
                                    0.1f / (0.1f + 0.2f + 0.3f + 0.4f) +
                                        0.2f / (0.1f + 0.2f + 0.3f + 0.4f),
                                    0.1f / (0.1f + 0.2f + 0.3f + 0.4f) +
                                        0.2f / (0.1f + 0.2f + 0.3f + 0.4f) +
                                        0.3f / (0.1f + 0.2f + 0.3f + 0.4f),
                                    1.0f}}),
                         nuvo_test::ByLabel{});

struct BadWeights {
  std::vector<float> weights;
  const char* message;
};
std::string label(const BadWeights& c) { return "weights " + nuvo_test::join(c.weights); }
NUVO_TEST_LABELLED(BadWeights)

class BoundaryRefusals : public ::testing::TestWithParam<BadWeights> {};

// Bad weights come back as an error that names generate_clusters and, where a single weight is at
// fault, its position and value.
TEST_P(BoundaryRefusals, NameTheKernelFault) {
  auto c = vs::cumulative_boundaries(GetParam().weights);
  ASSERT_FALSE(c);
  EXPECT_EQ(vs::error_text(c.error()), GetParam().message);
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Finite by itself, but two of them added overflow a float to infinity.
constexpr float kBig = std::numeric_limits<float>::max();

// Single weights are judged before the sum: 1 and -1 also add up to zero, yet the message names
// weight 1. The sum check then catches what passes one by one, two zeros or two huge values. A
// lone zero weight is accepted, as the table above shows.
INSTANTIATE_TEST_SUITE_P(
    Weights, BoundaryRefusals,
    ::testing::Values(
        BadWeights{{0.0f, 0.0f},
                   "generate_clusters left cluster weights whose sum 0.000000 is not a positive "
                   "finite number"},
        BadWeights{{1.0f, -1.0f},
                   "generate_clusters left cluster weight 1 at -1.000000; weights must be finite "
                   "and non-negative"},
        BadWeights{{kNaN, 1.0f},
                   "generate_clusters left cluster weight 0 at nan; weights must be finite and "
                   "non-negative"},
        BadWeights{{1.0f, kInf},
                   "generate_clusters left cluster weight 1 at inf; weights must be finite and "
                   "non-negative"},
        BadWeights{{kBig, kBig},
                   "generate_clusters left cluster weights whose sum inf is not a positive "
                   "finite number"}),
                         nuvo_test::ByLabel{});

// An empty list is a misuse by the caller, not something a kernel wrote, so it throws instead of
// returning an error.
TEST(Boundaries, NeedAtLeastOneWeight) {
  EXPECT_THROW((void)vs::cumulative_boundaries({}), std::invalid_argument);
}

struct CountCase {
  std::size_t indexes;
  std::uint32_t num_queries;
  const char* message;  // nullptr: accepted
};
std::string label(const CountCase& c) { return std::to_string(c.indexes) + "_for_" + std::to_string(c.num_queries); }
NUVO_TEST_LABELLED(CountCase)

class IndexCount : public ::testing::TestWithParam<CountCase> {};

// check_index_count returns a problem or nothing, so an empty result means the count is accepted.
TEST_P(IndexCount, MustEqualTheQueryCount) {
  const vs::Solution solution{std::vector<std::uint64_t>(GetParam().indexes, 0)};
  auto problem = vs::check_index_count(solution, GetParam().num_queries);
  if (GetParam().message == nullptr) {
    EXPECT_FALSE(problem) << vs::error_text(*problem);
  } else {
    ASSERT_TRUE(problem);
    EXPECT_EQ(vs::error_text(*problem), GetParam().message);
  }
}

// The counts must be equal: 9 and 11 for ten queries are both refused, as too many indexes are no
// better than too few.
INSTANTIATE_TEST_SUITE_P(
    Counts, IndexCount,
    ::testing::Values(CountCase{11, 10, "Invalid number of indexes. Expected: 10, Actual: 11"},
                      CountCase{0, 10, "Invalid number of indexes. Expected: 10, Actual: 0"},
                      CountCase{9, 10, "Invalid number of indexes. Expected: 10, Actual: 9"},
                      CountCase{10, 10, nullptr}, CountCase{1, 1, nullptr}),
                         nuvo_test::ByLabel{});

// score is compared only when message is null; the failing cases leave it at 0.
struct ScoreCase {
  float total;
  std::uint32_t code;
  std::uint32_t num_queries;
  float score;
  const char* message;  // nullptr: a score
};
std::string label(const ScoreCase& c) { std::ostringstream o; o << "total_" << c.total << "_code_" << c.code << "_of_" << c.num_queries; return o.str(); }
NUVO_TEST_LABELLED(ScoreCase)

class KernelScore : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(KernelScore, MapsTotalAndCode) {
  const auto& p = GetParam();
  auto score = vs::score_from_kernel(p.total, p.code, p.num_queries);
  if (p.message == nullptr) {
    ASSERT_TRUE(score) << vs::error_text(score.error());
    EXPECT_EQ(*score, p.score);
  } else {
    ASSERT_FALSE(score);
    EXPECT_EQ(vs::error_text(score.error()), p.message);
  }
}

// A nonzero code wins over the total: 25.0 with code 1 gives an error, not 2.5. The last case
// makes sure the code is printed as unsigned, 4294967295 and not -1.
INSTANTIATE_TEST_SUITE_P(
    Results, KernelScore,
    ::testing::Values(ScoreCase{25.0f, 0, 10, 2.5f, nullptr},
                      ScoreCase{1.0f, 0, 3, 1.0f / 3.0f, nullptr},
                      ScoreCase{25.0f, 1, 10, 0, "Invalid index in solution"},
                      ScoreCase{25.0f, 7, 10, 0, "Unknown error code: 7"},
                      ScoreCase{0.0f, 0xFFFFFFFFu, 10, 0, "Unknown error code: 4294967295"}),
                         nuvo_test::ByLabel{});

// A stand-in buffer type: the field layout must not depend on the GPU layer.
struct FakeBuffer {
  std::uint64_t device_address;
  std::size_t len;
};

TEST(ChallengeFields, KeepSizesAsFourByteValuesAfterTheSeed) {
  using Fields = vs::ChallengeFields<FakeBuffer>;
  // Checked at compile time: the seed takes bytes 0 to 31 and the three sizes follow at 32, 36 and
  // 40 without padding. Widening a size or moving a field stops the build.
  static_assert(offsetof(Fields, seed) == 0);
  static_assert(offsetof(Fields, num_queries) == 32);
  static_assert(offsetof(Fields, vector_dims) == 36);
  static_assert(offsetof(Fields, database_size) == 40);
  const auto plan = vs::plan_generation(vs::Seed{}, vs::Track{10});
  // The fields are filled by position, so their order matters here too. The buffer addresses are
  // made-up numbers that nothing reads through.
  Fields fields{vs::Seed{}, plan.sizes.num_queries, plan.sizes.vector_dims,
                plan.sizes.database_size, FakeBuffer{0x1000, plan.database_vectors_len},
                FakeBuffer{0x2000, plan.query_vectors_len}};
  EXPECT_EQ(fields.sizes(), plan.sizes);
}

}  // namespace
