// cluster_search through the runner: its gap to the exact answer at its
// defaults, the same answer and signatures whatever the simulated device's
// thread count, refused hyperparameters, the GPU fuel budget.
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

// One instance for the gap test. The name labels the case in the test output; the seed and query
// count become runner arguments.
struct GapCase {
  const char* name;
  const char* seed;  // empty: the runner's default
  int queries;
};
const GapCase kGapCases[] = {
    {"default_instance", "", 100},
    {"seed_a_300", "0101010101010101010101010101010101010101010101010101010101010101", 300},
    {"seed_b_50", "f00dfeedf00dfeedf00dfeedf00dfeedf00dfeedf00dfeedf00dfeedf00dfeed", 50},
    {"default_seed_1000", "", 1000},
};

class Gap : public ::testing::TestWithParam<GapCase> {};

// The status and ok checks are fatal because the scores below mean nothing for a run that failed;
// the output is printed to show why.
TEST_P(Gap, StaysWithinOnePercentAtTheDefaults) {
  const GapCase& c = GetParam();
  const RunnerRun r = run(nuvo_search_testing::instance_args(c.queries, c.seed));
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(r.ok()) << r.error_text() << "\n" << r.out;
  EXPECT_EQ(r.report["outcome"], "solved");
  // A lower score is better and an approximate answer cannot beat the exact one, so a score below
  // it would point to a wrong score or reference.
  EXPECT_GE(r.score(), r.exact());
  EXPECT_LE(r.gap(), 0.01) << "score " << r.score() << ", exact " << r.exact();
  // A zero count would mean that the GPU work went uncharged.
  EXPECT_GT(r.report["counters"]["__ombrix_fuel_used"].get<std::uint64_t>(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Instances, Gap, ::testing::ValuesIn(kGapCases), CaseName());

// With no k-means rounds the centroid is just a drawn point, but its place does not matter when
// there is only one list. The scores must therefore be equal, not merely close.
TEST(ClusterSearch, OneProbeOfOneClusterIsTheExactScan) {
  // A single list holds the whole database: the scan is exhaustive.
  const RunnerRun r = run("--track num_queries=30 --hyperparameters " +
                          quoted(R"({"clusters":1,"probes":1,"iterations":0})"));
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.score(), r.exact());
}

// The run with one thread is the yardstick. Comparing it with four threads shows whether
// scheduling leaks into the result, and the repeated run with four shows whether two equal runs
// can differ.
TEST(ClusterSearch, SameSeedSameAnswerAndSignaturesWhateverTheThreadCount) {
  const std::string args = "--no-reference --track num_queries=200";
  const RunnerRun one = run(args, "SIMDEV_THREADS=1");
  const RunnerRun four = run(args, "SIMDEV_THREADS=4");
  const RunnerRun again = run(args, "SIMDEV_THREADS=4");
  for (const RunnerRun* r : {&one, &four, &again}) ASSERT_TRUE(r->ok()) << r->error_text();
  for (const RunnerRun* r : {&four, &again}) {
    EXPECT_EQ(r->result()["solution_text"], one.result()["solution_text"]);
    // Equal answers alone could hide a different path to them, so the signatures, fuel and memory
    // counters must agree as well.
    for (const char* k :
         {"__runtime_signature", "__ombrix_runtime_signature", "__ombrix_fuel_used", "fuel_used",
          "__curr_memory_usage", "__max_memory_usage", "__total_memory_usage"})
      EXPECT_EQ(r->report["counters"][k], one.report["counters"][k]) << k;
  }
  // Another seed is another instance, and another answer.
  const RunnerRun other = run(args +
                              " --seed "
                              "0101010101010101010101010101010101010101010101010101010101010101");
  ASSERT_TRUE(other.ok()) << other.error_text();
  // Guards against an answer that ignores the seed, which would pass the comparisons above.
  EXPECT_NE(other.result()["solution_text"], one.result()["solution_text"]);
}

// 20 queries: 2000 database vectors, 3 clusters by default.
const RefusedCase kRefused[] = {
    {"clusters_above", R"({"clusters":2001})", "\"clusters\" is 2001, outside its range [0, 2000]"},
    {"clusters_negative", R"({"clusters":-1})", "\"clusters\" is -1, outside its range [0, 2000]"},
    {"probes_zero", R"({"probes":0})", "\"probes\" is 0, outside its range [1, 3]"},
    {"probes_above_clusters", R"({"clusters":10,"probes":11})",
     "\"probes\" is 11, outside its range [1, 10]"},
    {"probes_above_limit", R"({"clusters":100,"probes":65})",
     "\"probes\" is 65, outside its range [1, 64]"},
    {"iterations_above", R"({"iterations":101})",
     "\"iterations\" is 101, outside its range [0, 100]"},
    {"sample_above", R"({"sample":2001})", "\"sample\" is 2001, outside its range [0, 2000]"},
    {"sample_below_clusters", R"({"clusters":50,"sample":49})",
     "\"sample\" is 49, outside its range [50, 2000]"},
    {"probes_fraction", R"({"probes":1.5})", "\"probes\" must be an integer in [1, 3]"},
    {"clusters_text", R"({"clusters":"8"})", "\"clusters\" must be an integer in [0, 2000]"},
    {"unknown_key", R"({"candidates":8})",
     "unknown hyperparameter \"candidates\" (accepted: clusters, iterations, "
     "probes, sample)"},
};

// The expected ranges follow from other settings: probes ends at 3 by default because 2000 / 700 +
// 1 = 3 clusters, at 10 for 10 clusters, and at 64 for 100. A sample above the database is refused
// with [0, 2000], but one below the cluster count with [50, 2000], since a second check reports
// it.
class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, NamesTheKeyAndItsRange) {
  const RefusedCase& c = GetParam();
  expect_refused(
      run("--no-reference --track num_queries=20 --hyperparameters " + quoted(c.hyperparameters)),
      c.expected);
}

INSTANTIATE_TEST_SUITE_P(Hyperparameters, Refused, ::testing::ValuesIn(kRefused), CaseName());

// The cases cover the automatic zeros, one cluster per database vector with the most probes, and a
// sample no larger than its 8 clusters with all of them probed. The last shows that 1.0 counts as
// an integer, while 1.5 is refused above.
TEST(ClusterSearch, AcceptsEachRangeEdge) {
  for (const char* h :
       {R"({"clusters":0,"probes":3,"iterations":0,"sample":0})",
        R"({"clusters":2000,"probes":64,"iterations":1,"sample":2000})",
        R"({"clusters":8,"probes":8,"iterations":100,"sample":8})", R"({"probes":1.0})"}) {
    const RunnerRun r = run("--track num_queries=20 --hyperparameters " + quoted(h));
    ASSERT_TRUE(r.ok()) << h << ": " << r.error_text();
    // Only the lower bound is checked, because settings at the edges need not stay within the one
    // percent expected of the defaults.
    EXPECT_GE(r.score(), r.exact()) << h;
  }
}

TEST(ClusterSearch, GpuFuelBudgetTooSmallEndsTheCallWithTheDriverError) {
  expect_out_of_gpu_fuel(run("--no-reference --track num_queries=20 --gpu-fuel 1000"));
  // The same command with a large budget must succeed, which shows that the failure above comes
  // from the amount and not from the option itself.
  const RunnerRun enough = run("--no-reference --track num_queries=20 --gpu-fuel 1000000000");
  EXPECT_TRUE(enough.ok()) << enough.error_text();
}

// Looks for fixed pieces of the help text, so changing the default of probes or the range of
// iterations there means changing them here.
TEST(ClusterSearch, HelpDescribesEveryHyperparameter) {
  nuvo_search_testing::expect_help_mentions(
      "inverted file", {"clusters", "probes", "iterations", "sample", "default 3", "[0, 100]"});
}

}  // namespace
