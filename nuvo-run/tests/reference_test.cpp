#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "reference.hpp"

namespace {
using namespace nuvo_run;

TEST(ExactNearest, FindsTheClosestRowWhateverTheThreadCount) {
  // Database rows (3 dims) 0..9 at (i, i, i); queries near rows 7, 0 and between 3 and 4
  // (the lower index wins a tie).
  std::vector<float> db;
  for (int i = 0; i < 10; ++i) db.insert(db.end(), {float(i), float(i), float(i)});
  const std::vector<float> q = {7.2f, 6.9f, 7.0f, -5.f, 0.f, 0.f, 3.5f, 3.5f, 3.5f};
  for (unsigned threads : {1u, 2u, 8u})
    EXPECT_EQ(exact_nearest(db, q, 3, threads), (std::vector<std::uint64_t>{7, 0, 3})) << threads;
}

TEST(ExactNearest, RefusesPartialRows) {
  const std::vector<float> db(7), q(3);
  EXPECT_THROW(exact_nearest(db, q, 3), std::invalid_argument);
}

TEST(RandomAnswer, InRangeDeterministicAndSpread) {
  const auto a = random_answer(42, 1000, 50);
  EXPECT_EQ(a, random_answer(42, 1000, 50));
  EXPECT_NE(a, random_answer(43, 1000, 50));
  std::set<std::uint64_t> seen(a.begin(), a.end());
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_LT(*seen.rbegin(), 50u);
}

}  // namespace

namespace {
using namespace nuvo_run;

// Rows drawn around a few far-apart centres (as generated instances are), plus exact
// duplicates and a query equidistant from two rows, over more than one row block.
struct Instance {
  std::vector<float> db, q;
  std::uint32_t dims;
};
Instance clustered(std::uint32_t dims, std::size_t rows, std::size_t queries, std::uint64_t seed) {
  std::uint64_t s = seed;
  auto next = [&] {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<float>((s >> 40) & 0xffffff) / 16777216.0f;
  };
  Instance in{{}, {}, dims};
  std::vector<float> centres(5 * dims);
  for (auto& c : centres) c = 20.0f * next() - 10.0f;
  auto draw = [&](std::vector<float>& out) {
    const std::size_t k = static_cast<std::size_t>(next() * 5) % 5;
    for (std::uint32_t d = 0; d < dims; ++d) out.push_back(centres[k * dims + d] + 2.0f * next() - 1.0f);
  };
  for (std::size_t i = 0; i < rows; ++i) draw(in.db);
  for (std::size_t i = 0; i < queries; ++i) draw(in.q);
  // Row 9000 repeats row 17: a query at row 17 must answer 17, the lower index.
  std::copy(in.db.begin() + 17 * dims, in.db.begin() + 18 * dims, in.db.begin() + 9000 * dims);
  std::copy(in.db.begin() + 17 * dims, in.db.begin() + 18 * dims, in.q.begin());
  return in;
}

TEST(ExactNearest, AgreesWithTheBruteForceIndexForIndex) {
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    const Instance in = clustered(250, 9500, 300, seed);
    const auto fast = exact_nearest(in.db, in.q, in.dims);
    EXPECT_EQ(fast, brute_force_nearest(in.db, in.q, in.dims)) << seed;
    EXPECT_EQ(fast[0], 17u);
  }
}

TEST(ExactNearest, SmallDatabasesAndEmptyInputs) {
  // Fewer rows than the candidate list.
  const std::vector<float> db = {0, 0, 1, 1, 5, 5};
  const std::vector<float> q = {0.9f, 0.8f, 4, 4, -1, -1};
  EXPECT_EQ(exact_nearest(db, q, 2), (std::vector<std::uint64_t>{1, 2, 0}));
  EXPECT_EQ(exact_nearest(db, {}, 2), std::vector<std::uint64_t>{});
  EXPECT_EQ(exact_nearest({}, q, 2), (std::vector<std::uint64_t>{0, 0, 0}));
}

TEST(ExactNearest, ReportsProgressUpToTheEndOverSeveralQueryBlocks) {
  // More than two blocks of queries and of rows (16 values a row keeps the brute force cheap).
  const Instance in = clustered(16, 20000, 2100, 7);
  std::vector<double> seen;
  const auto fast = exact_nearest(in.db, in.q, in.dims, 0, [&](double f) { seen.push_back(f); });
  EXPECT_EQ(fast, brute_force_nearest(in.db, in.q, in.dims));
  ASSERT_GT(seen.size(), 1u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_DOUBLE_EQ(seen.back(), 1.0);
}

TEST(ReferenceCost, WarnsForLongOrLargeReferencesOnly) {
  EXPECT_EQ(reference_warning(estimate_reference(100, 10000, 250)), "");
  EXPECT_EQ(reference_warning(estimate_reference(1000, 100000, 250)), "");
  // 100,000 queries: a 10 GB instance and hours of products.
  const ReferenceCost big = estimate_reference(100000, 10000000, 250);
  EXPECT_GT(big.host_bytes, 10'000'000'000ull);
  const std::string w = reference_warning(big);
  EXPECT_NE(w.find("warning"), std::string::npos);
  EXPECT_NE(w.find("--no-reference"), std::string::npos);
}

}  // namespace

namespace {
using namespace nuvo_run;

TEST(ReferenceThreads, TheDevicesSettingElseTheHardwareCount) {
  struct Case {
    const char* setting;
    unsigned hardware, expected;
  };
  // Read as the simulated device reads SIMDEV_THREADS: a leading count from 1 to 4095.
  for (const Case& c : {Case{nullptr, 12, 12}, Case{"3", 12, 3}, Case{"1", 12, 1}, Case{"4095", 2, 4095},
                        Case{"16", 4, 16}, Case{"4 threads", 12, 4}, Case{"0", 12, 12}, Case{"-2", 12, 12},
                        Case{"4096", 12, 12}, Case{"many", 12, 12}, Case{"", 12, 12},
                        Case{nullptr, 0, 1}, Case{"0", 0, 1}})
    EXPECT_EQ(reference_threads(c.setting, c.hardware), c.expected)
        << (c.setting ? c.setting : "(unset)") << " on " << c.hardware;
}

TEST(ReferenceThreads, TheAnswerIsTheSameWithOneAndSeveralThreads) {
  // Two query blocks by three row blocks, with rows enough for the BLAS to split its work.
  const Instance in = clustered(32, 20000, 1500, 11);
  // OpenBLAS (every version Debian ships) takes the count; without a BLAS there is none.
  const int blas_one = estimate_reference(1, 1, 1).uses_blas ? 1 : 0;
  const auto one = exact_nearest(in.db, in.q, in.dims, 1);
  EXPECT_EQ(blas_threads(), blas_one);
  const auto several = exact_nearest(in.db, in.q, in.dims, 4);
  EXPECT_EQ(blas_threads(), 4 * blas_one);
  EXPECT_EQ(one, several);
  EXPECT_EQ(one, brute_force_nearest(in.db, in.q, in.dims, 4));
  EXPECT_EQ(one[0], 17u);
}

}  // namespace
