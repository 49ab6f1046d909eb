// exhaustive_search through the runner: its score is the exact reference's on
// every instance, however the work is batched; refused hyperparameters; the GPU
// fuel budget.
#include <gtest/gtest.h>

#include <string>

#include "search_expectations.hpp"

namespace {
using nuvo_search_testing::CaseName;
using nuvo_search_testing::expect_out_of_gpu_fuel;
using nuvo_search_testing::expect_refused;
using nuvo_search_testing::quoted;
using nuvo_search_testing::RefusedCase;
using nuvo_search_testing::run;
using nuvo_search_testing::RunnerRun;

struct ExactCase {
  const char* name;
  const char* seed;  // empty: the runner's default
  int queries;
  const char* hyperparameters;  // empty: none
  const char* memory_limit;     // empty: none
};

// Instance bytes: queries * 101 * 250 * 4 (database of 100 vectors per query).
const ExactCase kExactCases[] = {
    {"default_seed_100", "", 100, "", ""},
    {"seed_a_20", "0101010101010101010101010101010101010101010101010101010101010101", 20, "", ""},
    {"seed_b_50", "f00dfeedf00dfeedf00dfeedf00dfeedf00dfeedf00dfeedf00dfeedf00dfeed", 50, "", ""},
    {"seed_c_130", "000000000000000000000000000000000000000000000000000000000000002a", 130, "", ""},
    {"query_batches", "", 60, R"({"query_batch":7})", ""},
    {"database_chunks", "", 40, R"({"database_batch":999})", ""},
    {"both_batched", "", 40, R"({"query_batch":3,"database_batch":1234,"candidates":2})", ""},
    {"one_candidate", "", 40, R"({"candidates":1})", ""},
    // 40 queries: 4.04 MB of instance; the limits leave ~300 KB and ~60 KB for
    // batches.
    {"memory_limit_query_batches", "", 40, "", "4350000"},
    {"memory_limit_database_chunks", "", 40, "", "4200000"},
    // 20 queries: 2.02 MB of instance and about 4 KB for the batches: chunks of a few rows.
    {"memory_limit_tiny_chunks", "", 20, "", "2090000"},
};

class Exact : public ::testing::TestWithParam<ExactCase> {};

TEST_P(Exact, ScoresTheExactReference) {
  const ExactCase& c = GetParam();
  std::string args = nuvo_search_testing::instance_args(c.queries, c.seed);
  if (*c.hyperparameters) args += " --hyperparameters " + quoted(c.hyperparameters);
  if (*c.memory_limit) args += std::string(" --memory-limit ") + c.memory_limit;
  const RunnerRun r = run(args);
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(r.ok()) << r.error_text() << "\n" << r.out;
  EXPECT_EQ(r.report["outcome"], "solved");
  EXPECT_EQ(r.report["result"]["submissions"], 1);
  EXPECT_EQ(r.score(), r.exact());
  EXPECT_LT(r.score(), r.random());
  // The products went through the layer's cuBLAS, so they were charged as GPU
  // fuel.
  EXPECT_GT(r.report["counters"]["__ombrix_fuel_used"].get<std::uint64_t>(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Instances, Exact, ::testing::ValuesIn(kExactCases), CaseName());

TEST(ExhaustiveSearch, RefusesALimitWithNoRoomForOneBatch) {
  // 20 queries: 2.02 MB of instance; the generation's own buffers fit, a batch
  // does not.
  const RunnerRun r = run("--track num_queries=20 --memory-limit 2040000");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.report["outcome"], "error");
  EXPECT_NE(r.error_text().find("not enough device memory"), std::string::npos) << r.error_text();
}

TEST(ExhaustiveSearch, RefusesBatchesGivenByHandThatDoNotFit) {
  // 40 queries: 4.04 MB of instance and about 70 KB left; 40 x 2000 products need 320 KB.
  const RunnerRun r = run("--track num_queries=40 --memory-limit 4350000 --hyperparameters " +
                          quoted(R"({"query_batch":40,"database_batch":2000})"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.report["outcome"], "error");
  EXPECT_NE(r.error_text().find("batches of 40 queries and 2000 vectors need"), std::string::npos)
      << r.error_text();
}

const RefusedCase kRefused[] = {
    {"candidates_zero", R"({"candidates":0})", "\"candidates\" is 0, outside its range [1, 64]"},
    {"candidates_above", R"({"candidates":65})", "\"candidates\" is 65, outside its range [1, 64]"},
    {"candidates_negative", R"({"candidates":-3})",
     "\"candidates\" is -3, outside its range [1, 64]"},
    {"candidates_fraction", R"({"candidates":2.5})",
     "\"candidates\" must be an integer in [1, 64]"},
    {"candidates_text", R"({"candidates":"8"})", "\"candidates\" must be an integer in [1, 64]"},
    {"query_batch_above", R"({"query_batch":21})",
     "\"query_batch\" is 21, outside its range [0, 20]"},
    {"database_batch_above", R"({"database_batch":2001})",
     "\"database_batch\" is 2001, outside its range [0, 2000]"},
    {"unknown_key", R"({"probes":4})",
     "unknown hyperparameter \"probes\" (accepted: candidates, query_batch, "
     "database_batch)"},
};

class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, NamesTheKeyAndItsRange) {
  const RefusedCase& c = GetParam();
  expect_refused(
      run("--no-reference --track num_queries=20 --hyperparameters " + quoted(c.hyperparameters)),
      c.expected);
}

INSTANTIATE_TEST_SUITE_P(Hyperparameters, Refused, ::testing::ValuesIn(kRefused), CaseName());

TEST(ExhaustiveSearch, AcceptsEachRangeEdge) {
  for (const char* h :
       {R"({"candidates":1})", R"({"candidates":64})", R"({"candidates":8.0})",
        R"({"query_batch":20,"database_batch":2000})", R"({"query_batch":1,"database_batch":1})"}) {
    const RunnerRun r = run("--track num_queries=20 --hyperparameters " + quoted(h));
    ASSERT_TRUE(r.ok()) << h << ": " << r.error_text();
    EXPECT_EQ(r.score(), r.exact()) << h;
  }
}

TEST(ExhaustiveSearch, GpuFuelBudgetTooSmallEndsTheCallWithTheDriverError) {
  // 20 queries: one product of 2000 x 20 x 250 is charged 5e7; the budget is
  // far below.
  expect_out_of_gpu_fuel(run("--no-reference --track num_queries=20 --gpu-fuel 1000000"));
  // A budget that covers the call: the same run succeeds.
  const RunnerRun enough = run("--track num_queries=20 --gpu-fuel 1000000000");
  ASSERT_TRUE(enough.ok()) << enough.error_text();
  EXPECT_EQ(enough.score(), enough.exact());
}

TEST(ExhaustiveSearch, HelpDescribesEveryHyperparameter) {
  nuvo_search_testing::expect_help_mentions(
      "exact nearest neighbour",
      {"candidates", "query_batch", "database_batch", "default 8", "[1, 64]"});
}

}  // namespace
