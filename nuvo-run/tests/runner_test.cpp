// The runner as a program: its exit status and its JSON report for the main job and for
// the two ways a plug-in call can end the process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace {
using nlohmann::json;

struct RunnerRun {
  int status = -1;
  json report;
  std::string out;
};

RunnerRun run_runner(const std::string& args) {
  RunnerRun r;
  const std::string cmd = std::string(NUVO_RUN_EXE) + " --quiet --json " + args + " 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.report = json::parse(r.out, nullptr, false);
  return r;
}

const char* const kCounterNames[] = {
    "__fuel_remaining",           "__runtime_signature",         "__curr_memory_usage",
    "__max_memory_usage",         "__total_memory_usage",        "__ombrix_fuel_used",
    "__ombrix_runtime_signature", "__ombrix_device_memory_used", "__ombrix_host_memory_used"};

void expect_all_counters(const json& report) {
  ASSERT_TRUE(report.contains("counters")) << report.dump(2);
  for (const char* k : kCounterNames) EXPECT_TRUE(report["counters"].contains(k)) << k;
}

TEST(Runner, MainJobReportsTheRetiredAlgorithmAndReferenceScores) {
  const RunnerRun r = run_runner("--track num_queries=20");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_FALSE(r.report.is_discarded()) << r.out;
  EXPECT_EQ(r.report["outcome"], "error");
  EXPECT_EQ(r.report["result"]["error"], "This algorithm is no longer compatible.");
  EXPECT_EQ(r.report["trusted"], true);
  EXPECT_TRUE(r.report["trust"]["algorithm_module"].is_null());  // no kernels of its own
  EXPECT_EQ(r.report["instance"]["num_queries"], 20);
  EXPECT_EQ(r.report["instance"]["database_size"], 2000);
  EXPECT_EQ(r.report["instance"]["vector_dims"], 250);
  EXPECT_EQ(r.report["instance"]["num_clusters"], 4);
  const double exact = r.report["reference"]["exact"], random = r.report["reference"]["random"];
  EXPECT_GT(exact, 0.0);
  EXPECT_LT(exact, random);
  // All nine counters, and fuel spent from the budget.
  expect_all_counters(r.report);
  EXPECT_GT(r.report["counters"]["fuel_used"].get<std::int64_t>(), 0);
}

TEST(Runner, SameSeedSameInstanceScores) {
  const RunnerRun a = run_runner("--track num_queries=10"), b = run_runner("--track num_queries=10");
  ASSERT_EQ(a.status, 0);
  EXPECT_EQ(a.report["reference"]["exact"], b.report["reference"]["exact"]);
  const RunnerRun c = run_runner("--track num_queries=10 --seed " + std::string(64, '7'));
  EXPECT_NE(a.report["reference"]["exact"], c.report["reference"]["exact"]);
}

TEST(Runner, OutOfFuelIsReportedWithThePrintedSignature) {
  const RunnerRun r = run_runner("--track num_queries=10 --fuel 1");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.report["outcome"], "out of fuel");
  EXPECT_EQ(r.report["exit_status"], 87);
  ASSERT_TRUE(r.report.contains("printed_signature")) << r.out;
  // The counters sent on the way out carry the same signature.
  EXPECT_EQ(r.report["printed_signature"].get<std::string>(),
            std::to_string(r.report["counters"]["__runtime_signature"].get<std::uint64_t>()));
  // Everything spent, also past the budget: never capped at it.
  const std::int64_t left = r.report["counters"]["__fuel_remaining"];
  EXPECT_LT(left, 0);
  EXPECT_EQ(r.report["counters"]["fuel_used"].get<std::int64_t>(), 1 - left);
  expect_all_counters(r.report);
  EXPECT_EQ(r.report["during"], "calling entry_point");
  EXPECT_FALSE(r.report.contains("result"));
  EXPECT_TRUE(r.report.contains("reference"));  // computed before the call
}

TEST(Runner, DeviceMemoryLimitPassedByTheInstancesUploadIsARunnerFailure) {
  const RunnerRun r = run_runner("--track num_queries=10 --memory-limit 1K");
  ASSERT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.report["outcome"], "runner failure");
  EXPECT_EQ(r.report["exit_status"], 82);
  // The limit covers the instance, so it is the runner's own upload into the plug-in's
  // process that passes it, before the plug-in is loaded: no verdict on the algorithm.
  EXPECT_EQ(r.report["failure"]["stage"], "instance");
  EXPECT_NE(r.report["failure"]["message"].get<std::string>().find("--memory-limit"), std::string::npos);
  EXPECT_EQ(r.report["during"].get<std::string>().rfind("uploading the instance", 0), 0u)
      << r.report.dump(2);
  EXPECT_FALSE(r.report.contains("counters"));
  EXPECT_FALSE(r.report.contains("result"));
  // Generation itself ran in the trusted helper, which has no such limit.
  EXPECT_EQ(r.report["instance"]["num_queries"], 10);
}

TEST(Runner, APluginKilledByASignalIsReportedAsCrashedAndTheRunnerDoesNotHang) {
  const RunnerRun r =
      run_runner("--track num_queries=10 --no-reference --plugin " NUVO_RUN_CRASH_PLUGIN);
  EXPECT_EQ(r.status, 1) << r.out;
  ASSERT_FALSE(r.report.is_discarded()) << r.out;
  EXPECT_EQ(r.report["outcome"], "crashed");
  EXPECT_EQ(r.report["signal"], 11);
  EXPECT_TRUE(r.report["exit_status"].is_null());
  EXPECT_EQ(r.report["during"], "calling entry_point");
  EXPECT_FALSE(r.report.contains("result"));
  // The counters read just before the call survive the crash.
  ASSERT_TRUE(r.report.contains("counters_before")) << r.report.dump(2);
  EXPECT_EQ(r.report["counters_before"]["__runtime_signature"], 0);
}

TEST(Runner, GpuFuelBudgetHandsAFuelCheckStream) {
  const RunnerRun r = run_runner("--track num_queries=10 --gpu-fuel 1000");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.report["device"]["fuel_check_stream"], true);
  EXPECT_EQ(r.report["outcome"], "error");
  EXPECT_EQ(r.report["gpu_fuel"]["budget"], 1000);
  EXPECT_EQ(r.report["gpu_fuel"]["used"], 0);
  EXPECT_TRUE(r.report.contains("reference"));
}

TEST(Runner, MalformedHyperparametersGiveThePanicErrorAndTheFaultReport) {
  const RunnerRun r = run_runner("--track num_queries=10 --hyperparameters '[]'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.report["outcome"], "fault");
  EXPECT_EQ(r.report["result"]["error"], "Panic occurred calling solve_challenge");
  // What the plug-in wrote to standard error says what really went wrong.
  EXPECT_NE(r.report["plugin_stderr"].get<std::string>().find("hyperparameters"), std::string::npos)
      << r.report.dump(2);
}

TEST(Runner, MissingPluginIsRefused) {
  const RunnerRun r = run_runner("--track num_queries=10 --plugin /nonexistent/plugin.so");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.report["outcome"], "refused");
  EXPECT_EQ(r.report["failure"]["stage"], "plugin");
}

}  // namespace
