// What the search algorithms' tests check alike in a runner's report: a refused call, a
// call ended by the GPU fuel budget, a help text. The test program's algorithm is
// NUVO_TEST_ALGORITHM.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "runner_json.hpp"

namespace nuvo_search_testing {

// The runner on this test program's algorithm.
inline RunnerRun run(const std::string& args, const std::string& env = {}) {
  return run_runner(NUVO_TEST_ALGORITHM, args, env);
}

// The runner's arguments for an instance of `queries` queries; an empty seed: its default.
inline std::string instance_args(int queries, const char* seed) {
  std::string args = "--track num_queries=" + std::to_string(queries);
  if (*seed) args += std::string(" --seed ") + seed;
  return args;
}

// Names a parameterized case after its table row's `name`.
struct CaseName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return info.param.name;
  }
};

// A hyperparameters map the algorithm refuses, and part of the error text that names why.
struct RefusedCase {
  const char* name;
  const char* hyperparameters;
  const char* expected;
};

// The call ended in an error whose text holds `expected`, before any submission.
inline void expect_refused(const RunnerRun& r, const std::string& expected) {
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.report["outcome"], "error");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.report["result"]["submissions"], 0);
  EXPECT_NE(r.error_text().find(expected), std::string::npos) << r.error_text();
}

// The GPU fuel budget ended the call with the driver's error, before any submission.
inline void expect_out_of_gpu_fuel(const RunnerRun& r) {
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.report["outcome"], "out of GPU fuel");
  EXPECT_TRUE(r.report["gpu_fuel"]["over_budget"].get<bool>());
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.report["result"]["submissions"], 0);
  EXPECT_NE(r.error_text().find("ran out of fuel"), std::string::npos) << r.error_text();
}

// The plug-in's help (--plugin-help) holds `summary` and every one of `words`.
inline void expect_help_mentions(const std::string& summary,
                                 std::initializer_list<const char*> words) {
  const RunnerRun r = run("--plugin-help");
  ASSERT_EQ(r.report["outcome"], "help") << r.out;
  const std::string help = r.report["help"].get<std::string>();
  EXPECT_NE(help.find(summary), std::string::npos) << help;
  for (const char* word : words) EXPECT_NE(help.find(word), std::string::npos) << word;
}

}  // namespace nuvo_search_testing
