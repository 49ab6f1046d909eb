#include <gtest/gtest.h>

#include <set>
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
