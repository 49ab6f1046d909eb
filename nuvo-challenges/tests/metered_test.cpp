// The plug-in's copy of the challenge is metered: its code charges the fuel budget, folds
// into the runtime signature and counts its heap use.
#include <gtest/gtest.h>

#include "metering.h"
#include "nuvo_challenges/vector_search/solution.hpp"
#include "nuvo_challenges/vector_search/track.hpp"

namespace vs = nuvo_challenges::vector_search;

namespace {

TEST(MeteredChallenge, ReadingATrackChargesFuelAndSignature) {
  __fuel_remaining = 1'000'000'000;
  const std::int64_t fuel_before = __fuel_remaining;
  const std::uint64_t signature_before = __runtime_signature;
  auto track = vs::parse_track("num_queries=10");
  ASSERT_TRUE(track);
  EXPECT_LT(__fuel_remaining, fuel_before);
  EXPECT_NE(__runtime_signature, signature_before);
}

TEST(MeteredChallenge, SolutionTextCountsItsHeapUse) {
  __fuel_remaining = 1'000'000'000;
  const std::uint64_t total_before = __total_memory_usage;
  const vs::Solution solution{std::vector<std::uint64_t>(1000, 7)};
  const std::string text = vs::encode_solution(solution);
  // At least the 8,008-byte binary body went through the metered allocator.
  EXPECT_GE(__total_memory_usage - total_before, 8008u);
  auto back = vs::decode_solution(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, solution);
}

TEST(MeteredChallengeDeathTest, RunningOutOfFuelEndsWithStatus87) {
  EXPECT_EXIT(
      {
        __fuel_remaining = 5;
        for (int i = 0; i < 1000; ++i) (void)vs::parse_track("num_queries=10");
      },
      ::testing::ExitedWithCode(87), "");
}

}  // namespace
