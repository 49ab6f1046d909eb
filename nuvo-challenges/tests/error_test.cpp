/*
 * Checks how errors chain and how a Result guards its two sides: wrapping puts the new message in
 * front of the older causes, and asking a Result for the side it does not hold throws
 * BadResultAccess.
 */
#include <gtest/gtest.h>

#include "nuvo_challenges/vector_search/error.hpp"

namespace vs = nuvo_challenges::vector_search;

namespace {

TEST(ChallengeError, ChainReadsOutermostFirst) {
  auto e = vs::make_error("outer", vs::make_error("middle", vs::make_error("inner")));
  EXPECT_EQ(e.message(), "outer");
  EXPECT_EQ(vs::error_causes(e), (std::vector<std::string>{"middle", "inner"}));
  EXPECT_EQ(vs::error_text(e), "outer: middle: inner");
}

TEST(ChallengeResult, ErrorCanBeMovedOutToWrap) {
  vs::Result<int> r = vs::make_error("inner");
  ASSERT_FALSE(r);
  // take_error needs an rvalue, hence the move; the inner error becomes the cause of the new one.
  auto wrapped = vs::make_error("outer", std::move(r).take_error());
  EXPECT_EQ(vs::error_text(wrapped), "outer: inner");
}

TEST(ChallengeResult, ValueOfAFailureIsAFaultNamingTheError) {
  vs::Result<int> r = vs::make_error("no track");
  try {
    (void)r.value();
    FAIL() << "value() of a failed result returned";
  } catch (const vs::BadResultAccess& fault) {
    EXPECT_STREQ(fault.what(), "called value() on an error result: no track");
  }
}

TEST(ChallengeResult, ErrorOfASuccessIsAFault) {
  vs::Result<int> r = 3;
  EXPECT_EQ(*r, 3);
  EXPECT_THROW((void)r.error(), vs::BadResultAccess);
}

TEST(ChallengeResult, AnEmptyErrorIsRefused) {
  // A default-built error carries no message, so a failure made from it would say nothing.
  vs::Error empty;
  EXPECT_THROW((void)vs::Result<int>{std::move(empty)}, vs::BadResultAccess);
}

}  // namespace
