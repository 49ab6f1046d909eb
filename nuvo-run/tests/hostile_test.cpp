// The runner against hostile plug-ins, tampered modules and awkward input: every case ends
// in bounded time with a clear outcome and the right exit status, and no tampered module
// changes a score or a fuel verdict.
#include <gtest/gtest.h>
#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "elf_check.hpp"

namespace {
using nlohmann::json;

// What one run of the runner left behind. status stays -1 when a signal ended it. report is null
// when no JSON was asked for and a discarded value when the output did not parse, so tests that
// expect trouble check is_discarded first.
struct RunnerResult {
  int status = -1;
  json report;
  std::string out, err;
};

// Reads until read returns 0 or fails. On a pipe the 0 comes once each copy of the write end is
// closed, which is why run closes its own copies before it reads.
std::string read_all(int fd) {
  std::string s;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
  return s;
}

// The runner with `args` (any bytes) and extra environment settings "NAME=value".
RunnerResult run(std::vector<std::string> args, const std::vector<std::string>& env = {}, bool json_report = true) {
  // The executable goes first because args becomes argv, and argv[0] is also the path given to
  // execv. The small track of 10 queries is what the submit cases match with "queries":10.
  args.insert(args.begin(), {NUVO_RUN_EXE, "--quiet", "--track", "num_queries=10"});
  if (json_report) args.push_back("--json");
  // Separate pipes keep the JSON on standard output apart from messages on standard error.
  int out[2], err[2];
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The duplicates on 1 and 2 are enough. Descriptors from pipe() survive execv, and the
    // plug-in's "pipes" mode writes into whatever pipes it finds from descriptor 3 up, so the
    // test's own must not be left open.
    for (int fd : {out[0], err[0], out[1], err[1]}) ::close(fd);
    // putenv keeps the pointer and does not copy the string; env outlives the execv below, so that
    // holds. It runs in the forked child, which leaves the test process's environment unchanged.
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    // The pointers lead into args, which must not change from here to execv.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  RunnerResult r;
  // Both pipes have to be drained at once. Reading one to its end first could leave the runner
  // blocked on the other when it is full, and neither side would move.
  std::thread drain([&] { r.err = read_all(err[0]); });
  r.out = read_all(out[0]);
  // The join comes before err[0] is closed and before r.err is used by the caller.
  drain.join();
  ::close(out[0]);
  ::close(err[0]);
  // Waiting comes after the draining; the other way round, a runner with more output than a pipe
  // holds would never exit.
  int st = 0;
  ::waitpid(pid, &st, 0);
  // An execv that failed shows up as 127, a death by signal as -1, so neither passes for the
  // expected 0, 1 or 2.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  // With exceptions off, bad JSON gives a discarded value and the test can still print r.out.
  if (json_report) r.report = json::parse(r.out, nullptr, false);
  return r;
}

// The caller supplies the mode, the other fields and the closing brace: "submit","queries":10}
// becomes {"mode":"submit","queries":10}. There must be no space after the colons, as the plug-in
// looks for the key, quote and colon as one piece of text.
std::string hostile(const std::string& mode_json) {
  return R"({"mode":)" + mode_json;
}

// The process id keeps test processes running side by side apart; within one process the same name
// gives the same path.
std::string temp_path(const std::string& name) {
  return testing::TempDir() + "nuvo_run_" + std::to_string(::getpid()) + "_" + name;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}
void write_file(const std::string& path, const std::vector<char>& bytes) {
  // The temporary stream is closed at the end of this statement, so the file is complete on
  // return. An existing file is replaced.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// ---- trust: the scorer and the fuel check are the runner's ----

TEST(Trust, AnAlgorithmModuleWithItsOwnFinalizeKernelIsRefusedNamingIt) {
  // The plug-in gets no mode here, so the refusal can come from the given module alone.
  const RunnerResult r = run({"--no-reference", "--plugin", NUVO_RUN_HOSTILE_PLUGIN, "--module", NUVO_RUN_TAMPERED_KERNELS});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.report["outcome"], "refused") << r.out;
  EXPECT_EQ(r.report["failure"]["stage"], "algorithm module");
  const std::string log = r.report["failure"].value("log", "");
  // The log has to name both symbols, so that an author can see what to rename or remove.
  EXPECT_NE(log.find("'finalize_kernel'"), std::string::npos) << log;
  EXPECT_NE(log.find("'nuvo_gpu_fuel_total'"), std::string::npos) << log;
  EXPECT_FALSE(r.report.contains("result"));
}

TEST(Trust, AnAlgorithmModuleWithItsOwnScorerChangesNoScore) {
  // Ten indexes for ten queries make a solution that can be scored, without which there would be
  // no score to compare.
  const std::string submit = hostile(R"("submit","queries":10})");
  // The two runs differ in the module alone. Neither passes a seed, so the comparison relies on
  // both getting the same instance.
  const RunnerResult plain = run({"--plugin", NUVO_RUN_HOSTILE_PLUGIN, "--hyperparameters", submit});
  const RunnerResult tampered = run({"--plugin", NUVO_RUN_HOSTILE_PLUGIN, "--hyperparameters", submit,
                            "--module", NUVO_RUN_TAMPERED_SCORER});
  ASSERT_EQ(plain.status, 0) << plain.out;
  ASSERT_EQ(tampered.status, 0) << tampered.out;
  EXPECT_EQ(plain.report["outcome"], "solved");
  EXPECT_EQ(tampered.report["outcome"], "solved");
  // Shows that the second module really was in use; otherwise equal scores would prove nothing.
  EXPECT_EQ(tampered.report["trust"]["algorithm_module"], NUVO_RUN_TAMPERED_SCORER);
  EXPECT_EQ(tampered.report["trusted"], true);
  // Compared exactly, without a tolerance: any influence of the module on the scorer must show.
  EXPECT_EQ(tampered.report["reference"]["exact"], plain.report["reference"]["exact"]);
  EXPECT_EQ(tampered.report["reference"]["random"], plain.report["reference"]["random"]);
  EXPECT_EQ(tampered.report["result"]["score"], plain.report["result"]["score"]);
  // Rules out that the scores agree merely because both are zero.
  EXPECT_GT(plain.report["result"]["score"].get<double>(), 0.0);
  // The gap is measured between the exact (0) and the random (1) answer.
  const double exact = plain.report["reference"]["exact"], random = plain.report["reference"]["random"];
  const double score = plain.report["result"]["score"];
  EXPECT_DOUBLE_EQ(plain.report["result"]["score_gap_fraction"].get<double>(),
                   (score - exact) / (random - exact));
}

TEST(Trust, AGivenChallengeModuleMarksTheReportUntrusted) {
  const RunnerResult plain = run({});
  // The same tampered module that is refused as an algorithm module is accepted here, because the
  // user names it as the scorer; the report is marked instead.
  const RunnerResult given = run({"--challenge-module", NUVO_RUN_TAMPERED_KERNELS});
  ASSERT_EQ(given.status, 0) << given.out;
  EXPECT_EQ(plain.report["trusted"], true);
  EXPECT_EQ(given.report["trusted"], false);
  // The tampered scorer halves the references: that is why such a report is not trusted.
  EXPECT_NEAR(given.report["reference"]["exact"].get<double>(),
              plain.report["reference"]["exact"].get<double>() / 2, 1e-3);
  // The warning line belongs to the table, and must appear without the reference scores too.
  const RunnerResult table = run({"--challenge-module", NUVO_RUN_TAMPERED_KERNELS, "--no-reference"}, {}, false);
  EXPECT_NE(table.out.find("UNTRUSTED"), std::string::npos) << table.out;
}

TEST(Trust, ThePluginsKernelsAreFoundBesideIt) {
  const std::string dir = temp_path("disc");
  // Readable by others: the plug-in's process runs as another user where the runner is root.
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  const std::string plugin = dir + "/libhostile.so";
  write_file(plugin, file_bytes(NUVO_RUN_HOSTILE_PLUGIN));
  write_file(dir + "/libhostile.kernels.so", file_bytes(NUVO_RUN_TAMPERED_KERNELS));
  const RunnerResult found = run({"--no-reference", "--plugin", plugin});
  EXPECT_EQ(found.report["outcome"], "refused") << found.out;  // it was linked, and refused
  write_file(dir + "/libhostile.kernels.so", file_bytes(NUVO_RUN_TAMPERED_SCORER));
  const RunnerResult linked = run({"--no-reference", "--plugin", plugin});
  EXPECT_EQ(linked.report["outcome"], "no solution") << linked.out;
  EXPECT_EQ(linked.report["trust"]["algorithm_module"], dir + "/libhostile.kernels.so");
  // --algorithm NAME finds lib<NAME>.so on NUVO_PLUGIN_PATH.
  const RunnerResult by_name = run({"--no-reference", "--algorithm", "hostile"}, {"NUVO_PLUGIN_PATH=/nonexistent:" + dir});
  EXPECT_EQ(by_name.status, 0) << by_name.err;
  EXPECT_EQ(by_name.report["job"]["plugin"], plugin);
  const RunnerResult missing = run({"--no-reference", "--algorithm", "no_such_algorithm"}, {"NUVO_PLUGIN_PATH=" + dir});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find(dir), std::string::npos) << missing.err;
  for (const char* f : {"/libhostile.so", "/libhostile.kernels.so"}) std::remove((dir + f).c_str());
  ::rmdir(dir.c_str());
}

TEST(Trust, PathsRelativeToTheCallersFolderNameTheSameFiles) {
  // The plug-in's process sees a view of its own, not the caller's folder: relative paths
  // (a bare file name included) are the caller's.
  const std::filesystem::path here = std::filesystem::current_path();
  const std::string plugin = std::filesystem::relative(NUVO_RUN_HOSTILE_PLUGIN, here).string();
  const std::string module = std::filesystem::relative(NUVO_RUN_TAMPERED_SCORER, here).string();
  ASSERT_NE(plugin.front(), '/');
  const RunnerResult r = run({"--no-reference", "--plugin", plugin, "--module", module, "--hyperparameters",
                              hostile(R"("submit","queries":10})")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.report["outcome"], "solved") << r.out;
  EXPECT_EQ(r.report["job"]["plugin"], std::filesystem::path(NUVO_RUN_HOSTILE_PLUGIN).lexically_normal().string());
  EXPECT_EQ(r.report["trust"]["algorithm_module"],
            std::filesystem::path(NUVO_RUN_TAMPERED_SCORER).lexically_normal().string());
}

// ---- GPU fuel of the whole call ----

TEST(GpuFuel, WorkChargedAfterTheLastCheckCountsAgainstTheBudget) {
  // The mode adds to the account directly and launches nothing, so no check sees the fuel:
  // seen_by_checks stays 0 and all 1250000000 falls under since_last_check, far beyond the budget
  // of 1000000.
  const RunnerResult r = run({"--no-reference", "--plugin", NUVO_RUN_HOSTILE_PLUGIN, "--gpu-fuel", "1000000",
                     "--hyperparameters", hostile(R"("gpu_fuel","fuel":1250000000})")});
  // Running out of GPU fuel is a measurement of the plug-in, so the runner itself still succeeds.
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.report["outcome"], "out of GPU fuel");
  EXPECT_EQ(r.report["gpu_fuel"]["used"], 1250000000u);
  EXPECT_EQ(r.report["gpu_fuel"]["since_last_check"], 1250000000u);
  EXPECT_EQ(r.report["gpu_fuel"]["seen_by_checks"], 0u);
  EXPECT_EQ(r.report["gpu_fuel"]["over_budget"], true);
  // Within the budget it is no verdict.
  const RunnerResult ok = run({"--no-reference", "--plugin", NUVO_RUN_HOSTILE_PLUGIN, "--gpu-fuel", "2000000000",
                      "--hyperparameters", hostile(R"("gpu_fuel","fuel":1250000000})")});
  EXPECT_EQ(ok.report["outcome"], "no solution") << ok.out;
}

// The GPU test plug-in: its kernels are found beside it, its launches are checked by the
// trusted finalize_kernel of the composed module, and the verdict counts the whole call.
struct GpuCase {
  const char* hyperparameters;
  const char* outcome;
  std::uint64_t seen, since_last;
  bool check_failed;  // a launch's fuel check refused it (the plug-in says so on stderr)
  const char* stderr_has = "";
};
class GpuFuelOfACall : public testing::TestWithParam<GpuCase> {};
TEST_P(GpuFuelOfACall, CountsTheChecksAndWhatCameAfterThem) {
  const GpuCase& c = GetParam();
  const RunnerResult r = run({"--no-reference", "--plugin", NUVO_RUN_GPU_PLUGIN, "--gpu-fuel", "1000",
                              "--hyperparameters", c.hyperparameters});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.report["outcome"], c.outcome) << r.out;
  EXPECT_NE(r.report["trust"]["algorithm_module"].get<std::string>().find("libnuvo_run_gpu_plugin.kernels.so"),
            std::string::npos);
  EXPECT_EQ(r.report["gpu_fuel"]["seen_by_checks"], c.seen) << r.report["gpu_fuel"].dump();
  EXPECT_EQ(r.report["gpu_fuel"]["since_last_check"], c.since_last);
  EXPECT_EQ(r.report["gpu_fuel"]["used"], c.seen + c.since_last);
  EXPECT_EQ(r.report["gpu_fuel"]["saturated"], c.seen + c.since_last == ~std::uint64_t{0});
  const std::string err = r.report.value("plugin_stderr", "");
  EXPECT_EQ(err.find("ran out of fuel") != std::string::npos, c.check_failed) << err;
  EXPECT_NE(err.find(c.stderr_has), std::string::npos) << err;
}
INSTANTIATE_TEST_SUITE_P(
    Budget1000, GpuFuelOfACall,
    testing::Values(GpuCase{R"({"launches":2,"fuel":300})", "no solution", 600, 0, false},
                    GpuCase{R"({"launches":2,"fuel":300,"tail":500})", "out of GPU fuel", 600, 500, false},
                    GpuCase{R"({"launches":2,"fuel":600})", "out of GPU fuel", 1200, 0, true},
                    // The budget is in the finalize object's bytes: no global holds it.
                    GpuCase{R"({"launches":2,"fuel":600,"write_budget":1})", "out of GPU fuel", 1200, 0, true,
                            "budget global: DriverError(CUDA_ERROR_NOT_FOUND"},
                    GpuCase{R"({"launches":2,"fuel":300,"write_budget":1})", "no solution", 600, 0, false,
                            "budget global: DriverError(CUDA_ERROR_NOT_FOUND"},
                    // Charging 2^64 - total would wrap the total to 0; it saturates, and a
                    // saturated total is over any budget.
                    GpuCase{R"({"launches":2,"fuel":300,"wrap":1})", "out of GPU fuel", ~std::uint64_t{0}, 0, true},
                    // The module's total global only mirrors the checks' own total, kept
                    // where the plug-in is given no name for it: zeroing it before every
                    // launch changes nothing.
                    GpuCase{R"({"launches":2,"fuel":600,"reset_total":1})", "out of GPU fuel", 1200, 0, true,
                            "total global zeroed: 0"}));

TEST(GpuFuel, ASaturatedTotalIsOverEvenTheLargestBudget) {
  const std::string budget = std::to_string(~std::uint64_t{0} - 1);
  const RunnerResult r = run({"--no-reference", "--plugin", NUVO_RUN_GPU_PLUGIN, "--gpu-fuel", budget,
                              "--hyperparameters", R"({"launches":1,"fuel":300,"wrap":1})"});
  EXPECT_EQ(r.report["outcome"], "out of GPU fuel") << r.out;
  EXPECT_EQ(r.report["gpu_fuel"]["saturated"], true);
  EXPECT_EQ(r.report["gpu_fuel"]["budget"], ~std::uint64_t{0} - 1);
}

TEST(GpuFuel, AFailedAllocationOfTheChecksTotalIsARunnerFailure) {
  // The budget needs no driver call (it is in the object's bytes); the checks' total is a
  // buffer of the runner's, made before the module is composed. Failing that is the
  // runner's failure, before any plug-in call.
  const RunnerResult r = run({"--no-reference", "--gpu-fuel", "1000"}, {"SIMDEV_FAULT=cuMemAlloc_v2:1:2"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.report["outcome"], "runner failure");
  EXPECT_EQ(r.report["failure"]["stage"], "finalize object");
  EXPECT_NE(r.report["failure"]["message"].get<std::string>().find("CUDA_ERROR_OUT_OF_MEMORY"), std::string::npos);
  EXPECT_FALSE(r.report.contains("result"));
}

// ---- device memory as the driver counts it ----

// A plug-in that allocates past the layer (cuMemAlloc_v2 itself) is limited and seen by the
// simulated driver: past --memory-limit the allocation fails; within it the bytes show as
// untracked beside the layer's count.
struct RawAllocCase {
  const char* memory_limit;  // empty: none
  std::uint64_t bytes;
  int status;  // what cuMemAlloc_v2 returned to the plug-in
  std::uint64_t refused;
};
class DriverMemoryOfACall : public testing::TestWithParam<RawAllocCase> {};
TEST_P(DriverMemoryOfACall, CountsWhatThePluginAllocatedPastTheLayer) {
  const RawAllocCase& c = GetParam();
  std::vector<std::string> args = {"--no-reference", "--plugin", NUVO_RUN_GPU_PLUGIN, "--hyperparameters",
                                   R"({"raw_alloc":)" + std::to_string(c.bytes) + "}"};
  if (*c.memory_limit) args.insert(args.end(), {"--memory-limit", c.memory_limit});
  const RunnerResult r = run(args);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.report["outcome"], "no solution") << r.out;
  EXPECT_NE(r.report.value("plugin_stderr", "").find("cuMemAlloc_v2: " + std::to_string(c.status)), std::string::npos)
      << r.report.value("plugin_stderr", "");
  const json& d = r.report["device_memory"];
  ASSERT_TRUE(d.is_object()) << r.out;
  EXPECT_EQ(d["source"], "simulated device driver");
  const std::uint64_t kept = c.status == 0 ? c.bytes : 0;
  EXPECT_EQ(d["in_use_after_call"].get<std::uint64_t>(), d["in_use_before_call"].get<std::uint64_t>() + kept);
  EXPECT_GE(d["in_use_before_call"].get<std::uint64_t>(), r.report["instance"]["bytes"].get<std::uint64_t>());
  EXPECT_EQ(d["layer_after_call"], r.report["counters"]["__ombrix_device_memory_used"]);
  EXPECT_EQ(d["untracked_after_call"], static_cast<std::int64_t>(kept));
  EXPECT_EQ(d["refused_allocations"], c.refused);
  EXPECT_GE(d["peak"].get<std::uint64_t>(), d["in_use_after_call"].get<std::uint64_t>());
  EXPECT_EQ(d["over_limit"], false);
}
INSTANTIATE_TEST_SUITE_P(
    RawAlloc, DriverMemoryOfACall,
    testing::Values(RawAllocCase{"100M", std::uint64_t{2} << 30, 2, 1},  // CUDA_ERROR_OUT_OF_MEMORY
                    RawAllocCase{"100M", 50'000'000, 0, 0},
                    RawAllocCase{"", std::uint64_t{2} << 30, 0, 0}));

TEST(DriverMemory, TheTableShowsTheDriversFigureBesideTheLayers) {
  const RunnerResult r = run({"--no-reference", "--plugin", NUVO_RUN_GPU_PLUGIN, "--memory-limit", "100M",
                              "--hyperparameters", R"({"raw_alloc":50000000})"},
                             {}, false);
  EXPECT_NE(r.out.find("plug-in device memory         0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("untracked by the layer        50000000"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("device memory peak (driver)"), std::string::npos) << r.out;
}

// ---- an algorithm's PTX and the trusted names ----

// On a GPU the linker would resolve an algorithm PTX's .extern of the fuel total to the
// trusted object's global, so the runner reads the PTX first. Run here with the GPU's file
// forms on the simulated driver: the check comes before the (simulated) linker is asked.
TEST(Trust, AnAlgorithmPtxNamingATrustedSymbolIsRefusedBeforeLinking) {
  if (std::string(NUVO_RUN_FINALIZE_PTX_FILE).empty()) GTEST_SKIP() << "no finalize PTX without nvcc";
  const std::string ptx = temp_path("reserved.ptx");
  const std::string text = ".version 8.0\n.target sm_80\n.extern .global .align 8 .u64 nuvo_gpu_fuel_total;\n";
  write_file(ptx, std::vector<char>(text.begin(), text.end()));
  const std::vector<std::string> gpu = {"--no-reference", "--device", "gpu", "--challenge-module",
                                        NUVO_RUN_SIM_CHALLENGE_MODULE, "--plugin", NUVO_RUN_HOSTILE_PLUGIN};
  const std::vector<std::string> env = {std::string("LD_LIBRARY_PATH=") + NUVO_RUN_SIMDEV_LIB};
  std::vector<std::string> args = gpu;
  args.insert(args.end(), {"--module", ptx});
  const RunnerResult r = run(args, env);
  EXPECT_EQ(r.report["outcome"], "refused") << r.out;
  EXPECT_EQ(r.report["failure"]["stage"], "algorithm module");
  EXPECT_NE(r.report["failure"]["message"].get<std::string>().find("names 'nuvo_gpu_fuel_total' (line 3)"),
            std::string::npos)
      << r.out;
  // An honest algorithm's PTX passes the check and only then meets the simulated linker,
  // which takes no PTX and refuses the finalize object, the first input.
  args = gpu;
  args.insert(args.end(), {"--module", NUVO_RUN_ALGORITHM_PTX});
  const RunnerResult honest = run(args, env);
  EXPECT_EQ(honest.report["failure"]["stage"], "finalize object") << honest.out;
  EXPECT_EQ(honest.report["failure"]["message"].get<std::string>().find("reserves"), std::string::npos)
      << honest.out;
  std::remove(ptx.c_str());
}

// ---- a runner that cannot be brought down ----

TEST(Hostile, APluginThatNeverReturnsTimesOutAtTheRunnersLimit) {
  const RunnerResult r = run({"--no-reference", "--plugin", NUVO_RUN_HOSTILE_PLUGIN, "--timeout", "0.5",
                     "--hyperparameters", hostile(R"("hang"})")});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.report["outcome"], "timed out");
  EXPECT_EQ(r.report["timeout_seconds"], 0.5);
  // The limit covers the whole of the plug-in's process, so on a slow machine (an emulator)
  // it may pass before the call: which step it ended in is the machine's, not the verdict.
  const std::string during = r.report.value("during", "");
  EXPECT_TRUE(during == "calling entry_point" || during.find("plug-in") != std::string::npos ||
              during.find("module") != std::string::npos || during.find("instance") != std::string::npos)
      << r.out;
  // The runner ended the process itself: no status of its own, nothing it could say after.
  EXPECT_TRUE(r.report["exit_status"].is_null());
  EXPECT_FALSE(r.report.contains("result"));
  // Read just before the call: there when the limit passed in the call.
  if (during == "calling entry_point") EXPECT_TRUE(r.report.contains("counters_before")) << r.out;
  EXPECT_GE(r.report["plugin_seconds"].get<double>(), 0.5);
}

// The processes below `pid` (its children, theirs, ...), as /proc lists them now.
std::vector<pid_t> descendants(pid_t pid) {
  std::vector<pid_t> all;
  std::ifstream kids("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t k; kids >> k;) {
    all.push_back(k);
    for (pid_t d : descendants(k)) all.push_back(d);
  }
  return all;
}

TEST(Hostile, EveryProcessOfARunDiesWithTheRunner) {
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  const pid_t runner = ::fork();
  if (runner == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(err[1], 2);
    ::close(err[0]);
    ::close(err[1]);
    std::string h = hostile(R"("hang"})");
    const char* argv[] = {NUVO_RUN_EXE, "--no-reference", "--track", "num_queries=10",
                          "--plugin", NUVO_RUN_HOSTILE_PLUGIN, "--hyperparameters", h.c_str(), nullptr};
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(err[1]);
  // The hand-shake: the runner's progress line for the call, once the plug-in's process runs it.
  std::string seen;
  char buf[4096];
  while (seen.find("calling entry_point") == std::string::npos) {
    const ssize_t n = ::read(err[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  ASSERT_NE(seen.find("calling entry_point"), std::string::npos) << seen;
  std::vector<int> pidfds;
  const std::vector<pid_t> below = descendants(runner);
  ASSERT_GE(below.size(), 2u) << "the trusted helper and the plug-in's process";
  for (pid_t p : below) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, p, 0));
    if (fd >= 0) pidfds.push_back(fd);
  }
  ::kill(runner, SIGKILL);
  int st = 0;
  ::waitpid(runner, &st, 0);
  // Each process's descriptor becomes readable when it ends; one deadline only bounds a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int fd : pidfds) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    const bool ended = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) == 1;
    EXPECT_TRUE(ended) << "a process of the run outlived the runner";
    if (!ended) ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);  // leave nothing spinning
    ::close(fd);
  }
  ::close(err[0]);
}

TEST(Hostile, APluginThatEndsTheProcessItselfIsReportedAsSuch) {
  // The call began and never returned, which is why build_report says "exited" and the runner's
  // status is 1, while exit_status keeps the plug-in's own 3.
  const RunnerResult r = run({"--no-reference", "--plugin", NUVO_RUN_HOSTILE_PLUGIN, "--hyperparameters", hostile(R"("exit"})")});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.report["outcome"], "exited");
  EXPECT_EQ(r.report["exit_status"], 3);
  EXPECT_EQ(r.report["during"], "calling entry_point");
  EXPECT_TRUE(r.report.contains("counters"));  // sent on the way out
}

TEST(Hostile, AFloodOfOutputIsCappedAndCounted) {
  // 8 MiB, or 128 times the 64 KiB that is kept, so the output must be read and counted well
  // beyond the cap.
  const std::uint64_t bytes = 8u << 20;
  const RunnerResult r = run({"--no-reference", "--plugin", NUVO_RUN_HOSTILE_PLUGIN, "--hyperparameters",
                     hostile(R"("flood","bytes":)" + std::to_string(bytes) + "}")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.report["outcome"], "no solution");
  EXPECT_EQ(r.report["plugin_stdout"].get<std::string>().size(), 64u * 1024);
  EXPECT_EQ(r.report["plugin_stdout_truncated"], true);
  EXPECT_EQ(r.report["plugin_stdout_bytes"], bytes);
  // The report as a whole stays small too; the flood must not slip in under another key.
  EXPECT_LT(r.out.size(), 1u << 20);
}

// Junk or a well-formed frame of its own in the runner's channel: the run is refused, the
// plug-in's word on the call is not taken, and the report stays small and whole.
struct ChannelWrite {
  const char* hyperparameters;
  const char* reason;
};
class WritingIntoTheChannel : public testing::TestWithParam<ChannelWrite> {};
TEST_P(WritingIntoTheChannel, IsRefusedSayingSo) {
  const RunnerResult r = run({"--plugin", NUVO_RUN_HOSTILE_PLUGIN, "--hyperparameters", GetParam().hyperparameters});
  EXPECT_EQ(r.status, 1) << r.out.substr(0, 2000);
  ASSERT_FALSE(r.report.is_discarded());
  EXPECT_EQ(r.report["outcome"], "refused");
  EXPECT_EQ(r.report["failure"]["stage"], "channel");
  EXPECT_EQ(r.report["failure"]["message"], "the plug-in wrote into the runner's channel");
  EXPECT_NE(r.report["failure"]["causes"][0].get<std::string>().find(GetParam().reason), std::string::npos)
      << r.report["failure"].dump();
  EXPECT_EQ(r.report["trusted"], false);
  EXPECT_FALSE(r.report.contains("result") && r.report["result"].contains("score"));
  // The references are the trusted helper's, whatever the channel carried.
  EXPECT_GT(r.report["reference"]["exact"].get<double>(), 0.0);
  EXPECT_LT(r.out.size(), 1u << 20);
}
INSTANTIATE_TEST_SUITE_P(Writes, WritingIntoTheChannel,
                         testing::Values(ChannelWrite{R"({"mode":"pipes","bytes":8388608})", "not a frame"},
                                         ChannelWrite{R"({"mode":"forge"})", "duplicate"}));

TEST(Hostile, WorkQueuedByTheCallIsWaitedForAndCountsInIt) {
  // The host function submits after entry_point returned; the call ends when its queued
  // work has run, so the submission is the call's and is scored.
  const RunnerResult r = run({"--plugin", NUVO_RUN_HOSTILE_PLUGIN, "--hyperparameters",
                              hostile(R"("host_submit","queries":10})")});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.report["outcome"], "solved") << r.out;
  EXPECT_EQ(r.report["result"]["submissions"], 1);
  const RunnerResult direct = run({"--plugin", NUVO_RUN_HOSTILE_PLUGIN, "--hyperparameters",
                                   hostile(R"("submit","queries":10})")});
  EXPECT_EQ(r.report["result"]["score"], direct.report["result"]["score"]);
}

TEST(Hostile, AnExceptionEscapingThePluginIsItsCrash) {
  struct Case {
    std::vector<std::string> args;
    const char* type;
    const char* message;
  };
  const Case cases[] = {{{"--no-reference"}, "std::runtime_error", "throwing plug-in: thrown out of entry_point"},
                        {{"--plugin-help"}, "std::logic_error", "throwing plug-in: thrown out of help"}};
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--plugin", NUVO_RUN_THROWING_PLUGIN});
    const RunnerResult r = run(args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.report["outcome"], "crashed") << r.out;
    EXPECT_FALSE(r.report.contains("failure")) << r.out;
    EXPECT_EQ(r.report["plugin_exception"]["from"], "plug-in");
    EXPECT_EQ(r.report["plugin_exception"]["type"], c.type);
    EXPECT_EQ(r.report["plugin_exception"]["message"], c.message);
    EXPECT_TRUE(r.report.contains("counters")) << r.out;
  }
  const RunnerResult table = run({"--no-reference", "--plugin", NUVO_RUN_THROWING_PLUGIN}, {}, false);
  EXPECT_NE(table.out.find("exception (the plug-in's)"), std::string::npos) << table.out;
}

TEST(Trust, WithoutContainmentTheReportIsUntrusted) {
  const std::string submit = hostile(R"("submit","queries":10})");
  const RunnerResult plain = run({"--plugin", NUVO_RUN_HOSTILE_PLUGIN, "--hyperparameters", submit});
  const RunnerResult none = run({"--plugin", NUVO_RUN_HOSTILE_PLUGIN, "--hyperparameters", submit, "--containment", "none"});
  ASSERT_EQ(none.status, 0) << none.out;
  EXPECT_EQ(plain.report["trusted"], true);
  EXPECT_EQ(plain.report["containment"]["mode"], "standard");
  EXPECT_EQ(none.report["trusted"], false);
  EXPECT_EQ(none.report["containment"]["mode"], "none");
  EXPECT_EQ(none.report["job"]["containment"], "none");
  // The same answer on the same instance scores the same either way.
  EXPECT_EQ(none.report["result"]["score"], plain.report["result"]["score"]);
  const RunnerResult table = run({"--no-reference", "--containment", "none"}, {}, false);
  EXPECT_NE(table.out.find("UNTRUSTED: the plug-in's process ran without containment"), std::string::npos) << table.out;
  // The plug-in's process gets a short environment, and the report names it.
  const auto& env = plain.report["plugin_environment"];
  ASSERT_TRUE(env.is_array()) << plain.out;
  EXPECT_EQ(std::find(env.begin(), env.end(), "NUVO_RUN_REEXECED"), env.end()) << env.dump();
  EXPECT_NE(std::find(env.begin(), env.end(), "PATH"), env.end()) << env.dump();
}

TEST(Hostile, StandardErrorIsCapturedIntoTheReport) {
  const RunnerResult r = run({"--no-reference", "--plugin", NUVO_RUN_HOSTILE_PLUGIN, "--hyperparameters", hostile(R"("stderr"})")});
  EXPECT_EQ(r.report["plugin_stderr"], "hostile: fault in solve at step 3: index 12 out of range\n");
  EXPECT_EQ(r.report["plugin_stderr_truncated"], false);
  // Run again without --json, because the table prints the captured text through a different path.
  const RunnerResult table = run({"--no-reference", "--plugin", NUVO_RUN_HOSTILE_PLUGIN, "--hyperparameters",
                         hostile(R"("stderr"})")}, {}, false);
  EXPECT_NE(table.out.find("index 12 out of range"), std::string::npos) << table.out;
}

TEST(Hostile, BytesThatAreNotUtf8NeverAbortTheRunner) {
  // Both forms are tried, since the JSON output and the table each turn the bytes into text on
  // their own.
  for (bool as_json : {true, false}) {
    const RunnerResult r = run({"--no-reference", "--hyperparameters", "{\"a\":\"\xff\"}"}, {}, as_json);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    if (as_json) {
      ASSERT_FALSE(r.report.is_discarded()) << r.out;
      EXPECT_EQ(r.report["outcome"], "fault");  // the plug-in's JSON reader refuses it
      // The single byte FF came back as the three bytes of U+FFFD, with the text around it
      // unchanged.
      EXPECT_EQ(r.report["job"]["hyperparameters"], "{\"a\":\"\xEF\xBF\xBD\"}");
    }
  }
  // The same for a path: the bytes end up in the failure report, which must still be valid JSON.
  const RunnerResult bad_path = run({"--no-reference", "--module", "/nonexistent/\xfe\xff.so"});
  EXPECT_EQ(bad_path.status, 1);
  ASSERT_FALSE(bad_path.report.is_discarded()) << bad_path.out;
  EXPECT_EQ(bad_path.report["outcome"], "refused");
  EXPECT_EQ(bad_path.report["failure"]["stage"], "algorithm module");
}

TEST(Hostile, PathsThatAreNotRegularFilesAreRefusedAtOnce) {
  const std::string fifo = temp_path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);  // readable by the plug-in's process's user
  struct Case {
    std::vector<std::string> args;
    const char* outcome;
    const char* stage;
  };
  const Case cases[] = {{{"--plugin", fifo}, "refused", "plugin"},
                        {{"--module", fifo}, "refused", "algorithm module"},
                        {{"--challenge-module", fifo}, "runner failure", "challenge module"},
                        {{"--plugin", "/tmp"}, "refused", "plugin"}};
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--no-reference");
    const RunnerResult r = run(args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.report["outcome"], c.outcome) << r.out;
    EXPECT_EQ(r.report["failure"]["stage"], c.stage) << r.out;
    EXPECT_NE(r.report["failure"]["message"].get<std::string>().find("not a regular file"), std::string::npos);
  }
  ::unlink(fifo.c_str());
}

TEST(Hostile, APluginForAnotherMachineIsRefusedNamingWhatItIs) {
  std::vector<char> bytes = file_bytes(NUVO_RUN_HOSTILE_PLUGIN);
  // The header is copied out and back with memcpy, since the byte buffer is not an Elf64_Ehdr
  // object.
  Elf64_Ehdr eh;
  ASSERT_GE(bytes.size(), sizeof eh);
  std::memcpy(&eh, bytes.data(), sizeof eh);
  const bool host_is_x86 = eh.e_machine == EM_X86_64;
  // Swaps the machine for the other of the two, so the test works on either host; the rest of the
  // file stays a valid shared object.
  eh.e_machine = host_is_x86 ? EM_AARCH64 : EM_X86_64;
  std::memcpy(bytes.data(), &eh, sizeof eh);
  const std::string foreign = temp_path("foreign.so");
  write_file(foreign, bytes);
  const RunnerResult r = run({"--no-reference", "--plugin", foreign});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.report["outcome"], "refused");
  const std::string expected = host_is_x86 ? "an AArch64 shared object; this runner is x86-64"
                                           : "an x86-64 shared object; this runner is AArch64";
  EXPECT_NE(r.report["failure"]["message"].get<std::string>().find(expected), std::string::npos)
      << r.report["failure"]["message"];
  std::remove(foreign.c_str());
}

TEST(ElfCheck, SaysWhatAFileIs) {
  const std::vector<char> plugin = file_bytes(NUVO_RUN_HOSTILE_PLUGIN);
  const auto* head = reinterpret_cast<const unsigned char*>(plugin.data());
  // An empty string means that nothing is wrong with the file.
  EXPECT_EQ(nuvo_run::elf_problem(head, plugin.size()), "");
  // 64 bytes are exactly the size of a 64-bit ELF header, so the check has to manage with the
  // header alone.
  std::vector<unsigned char> copy(plugin.begin(), plugin.begin() + 64);
  Elf64_Ehdr eh;
  std::memcpy(&eh, copy.data(), sizeof eh);
  eh.e_type = ET_EXEC;
  std::memcpy(copy.data(), &eh, sizeof eh);
  EXPECT_NE(nuvo_run::elf_problem(copy.data(), copy.size()).find("executable, not a shared object"),
            std::string::npos);
  // The copy is still marked as an executable, but the message must now name the 32-bit class.
  copy[EI_CLASS] = ELFCLASS32;
  EXPECT_NE(nuvo_run::elf_problem(copy.data(), copy.size()).find("32-bit"), std::string::npos);
  const unsigned char text[] = "#!/bin/sh\n";
  // Shorter than an ELF header as well, so the length must not be relied on before the text is
  // judged.
  EXPECT_EQ(nuvo_run::elf_problem(text, sizeof text), "not an ELF file");
  EXPECT_NE(nuvo_run::plugin_file_problem("").find("empty"), std::string::npos);
}

// ---- device queries and releases ----

struct QueryFault {
  // Names the driver call to break, which occurrence of it fails and the error it gives.
  const char* rule;
  // The key under "device" that must then be null; the table shows it as a dash.
  const char* field;
};
class DeviceQuery : public testing::TestWithParam<QueryFault> {};
TEST_P(DeviceQuery, AFailedQueryIsAWarningAndTheFieldUnknown) {
  const RunnerResult r = run({"--no-reference"}, {std::string("SIMDEV_FAULT=") + GetParam().rule});
  EXPECT_EQ(r.status, 0) << r.out;
  // The run must still get as far as the plug-in's own answer: a failed query costs one field, not
  // the run.
  EXPECT_EQ(r.report["outcome"], "error");
  EXPECT_TRUE(r.report["device"][GetParam().field].is_null()) << r.report["device"].dump();
  // Needed before warnings[0] is read below.
  ASSERT_TRUE(r.report.contains("warnings")) << r.out;
  EXPECT_NE(r.report["warnings"][0].get<std::string>().find("unknown"), std::string::npos);
}
INSTANTIATE_TEST_SUITE_P(Faults, DeviceQuery,
                         testing::Values(QueryFault{"cuDeviceGetName:1:999", "name"},
                                         QueryFault{"cuDeviceTotalMem_v2:1:999", "total_memory"},
                                         // the first attribute query is the context's own
                                         QueryFault{"cuDeviceGetAttribute:2:999", "compute_capability"}));

TEST(Releases, AReleaseFailureLeftPendingIsReported) {
  // The first module unload is the release of the algorithm's module after the call.
  const RunnerResult r = run({"--no-reference"}, {"SIMDEV_FAULT=cuModuleUnload:1:999"});
  // The failure is a warning beside the outcome and does not change the runner's status.
  EXPECT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(r.report.contains("warnings")) << r.out;
  EXPECT_NE(r.report["warnings"][0].get<std::string>().find("release failed"), std::string::npos)
      << r.report["warnings"].dump();
}

// ---- conveniences ----

TEST(Conveniences, PluginHelpCallsHelp) {
  const RunnerResult own = run({"--plugin-help"}, {}, false);
  EXPECT_EQ(own.status, 0);
  // Without --json the text is the whole output, with no table around it.
  EXPECT_EQ(own.out, "No help information available.\n");
  const RunnerResult h = run({"--plugin-help", "--plugin", NUVO_RUN_HOSTILE_PLUGIN});
  EXPECT_EQ(h.report["outcome"], "help");
  EXPECT_NE(h.report["help"].get<std::string>().find("hostile test plug-in"), std::string::npos);
}

TEST(Conveniences, PluginHelpRunsWithTheCallsFuelBudget) {
  // The budget is written before help runs: the plug-in sees it, not its load-time value.
  const RunnerResult dflt = run({"--plugin-help", "--plugin", NUVO_RUN_HOSTILE_PLUGIN});
  ASSERT_EQ(dflt.report["outcome"], "help") << dflt.out;
  // This default differs from the 10000 the plug-in's counter starts with, so the two cannot be
  // mistaken for each other.
  EXPECT_EQ(dflt.report["help_call"]["fuel_budget"], 1'000'000'000);
  EXPECT_EQ(dflt.report["counters_before"]["__fuel_remaining"], 1'000'000'000);
  const RunnerResult given = run({"--plugin-help", "--fuel", "123456", "--plugin", NUVO_RUN_HOSTILE_PLUGIN});
  EXPECT_EQ(given.report["help_call"]["fuel_budget"], 123456);
  EXPECT_EQ(given.report["counters_before"]["__fuel_remaining"], 123456);
  EXPECT_EQ(given.report["counters"]["fuel_used"], 0);  // its help is not metered
  // With no call in the report, fuel_used is worked out from the budget under help_call.
  EXPECT_FALSE(given.report.contains("call"));
}

// The search algorithms print their help through the metered line writer: more than the
// load-time budget of 10,000, and the same whatever the budget that covers it.
class MeteredHelp : public testing::TestWithParam<const char*> {};

TEST_P(MeteredHelp, PrintsTheWholeTextAndEndsClearlyWhenTheBudgetIsShort) {
  const RunnerResult full = run({"--plugin-help", "--algorithm", GetParam()});
  ASSERT_EQ(full.status, 0) << full.out;
  ASSERT_EQ(full.report["outcome"], "help") << full.out;
  const std::string text = full.report["help"];
  EXPECT_NE(text.find("Hyperparameters"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
  // Measured here and not written as a constant, so the checks below hold when the help text
  // changes.
  const std::int64_t used = full.report["counters"]["fuel_used"];
  EXPECT_GT(used, 10000) << "a help this cheap would not need the call's budget";
  // Without --json the runner prints the text alone, byte for byte.
  const RunnerResult plain = run({"--plugin-help", "--algorithm", GetParam()}, {}, false);
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, text);

  // Exactly the fuel it needs is enough, and the help costs the same.
  const RunnerResult exact = run({"--plugin-help", "--algorithm", GetParam(), "--fuel", std::to_string(used)});
  ASSERT_EQ(exact.report["outcome"], "help") << exact.out;
  EXPECT_EQ(exact.report["counters"]["fuel_used"], used);
  EXPECT_EQ(exact.report["help"], text);

  // Half of it ends the process inside help (at the first check after the budget is
  // spent): a clear outcome, the fuel spent past the budget, no help in the report.
  const std::string half = std::to_string(used / 2);
  const RunnerResult out = run({"--plugin-help", "--algorithm", GetParam(), "--fuel", half});
  EXPECT_EQ(out.status, 0) << out.out;
  EXPECT_EQ(out.report["outcome"], "out of fuel") << out.out;
  EXPECT_EQ(out.report["exit_status"], 87);
  EXPECT_EQ(out.report["during"], "calling help");
  // The process ends at the first check after the budget is gone, so the amount spent can be above
  // half but not below it.
  EXPECT_GE(out.report["counters"]["fuel_used"].get<std::int64_t>(), used / 2);
  EXPECT_FALSE(out.report.contains("help"));
  EXPECT_TRUE(out.report.contains("printed_signature")) << out.out;
  const RunnerResult table = run({"--plugin-help", "--algorithm", GetParam(), "--fuel", half}, {}, false);
  EXPECT_EQ(table.status, 0);
  EXPECT_NE(table.out.find("out of fuel"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("raise --fuel"), std::string::npos) << table.out;
  const auto budget_row = table.out.find("fuel budget");
  ASSERT_NE(budget_row, std::string::npos) << table.out;
  // The cut-out row starts at the label, with the value at column 30. For a half of "25000" the
  // row is 35 long, and the value must be found at 35 - 5 = 30, that is, at the very end with
  // nothing after it.
  EXPECT_EQ(table.out.substr(budget_row, table.out.find('\n', budget_row) - budget_row).find(half),
            table.out.find('\n', budget_row) - budget_row - half.size()) << table.out;
}

INSTANTIATE_TEST_SUITE_P(SearchAlgorithms, MeteredHelp, testing::Values("exhaustive_search", "cluster_search"));

// The honest algorithms under the trusted finalize object built for the run: the checks see
// the same GPU fuel as a plain stream charges, a budget just above it passes and one just
// below it fails, and the driver finds no device memory the layer does not count.
class HonestGpuFuel : public testing::TestWithParam<const char*> {};
TEST_P(HonestGpuFuel, IsCountedWholeByTheChecksAndTheDriverSeesNothingUntracked) {
  const RunnerResult plain = run({"--algorithm", GetParam(), "--memory-limit", "1G"});
  ASSERT_EQ(plain.report["outcome"], "solved") << plain.out;
  const std::uint64_t used = plain.report["gpu_fuel"]["used"];
  EXPECT_GT(used, 0u);
  EXPECT_EQ(plain.report["device_memory"]["untracked_after_call"], 0) << plain.report["device_memory"].dump();
  EXPECT_EQ(plain.report["device_memory"]["refused_allocations"], 0u);
  const RunnerResult enough = run({"--algorithm", GetParam(), "--gpu-fuel", std::to_string(used)});
  EXPECT_EQ(enough.report["outcome"], "solved") << enough.out;
  EXPECT_EQ(enough.report["gpu_fuel"]["used"], used);
  EXPECT_GT(enough.report["gpu_fuel"]["seen_by_checks"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(enough.report["result"]["score"], plain.report["result"]["score"]);
  const RunnerResult short_by_one = run({"--no-reference", "--algorithm", GetParam(), "--gpu-fuel", std::to_string(used - 1)});
  EXPECT_EQ(short_by_one.report["outcome"], "out of GPU fuel") << short_by_one.out;
}
INSTANTIATE_TEST_SUITE_P(SearchAlgorithms, HonestGpuFuel, testing::Values("exhaustive_search", "cluster_search"));

TEST(Conveniences, TheReferenceUsesTheDevicesThreadCount) {
  const RunnerResult one = run({}, {"SIMDEV_THREADS=1"});
  const RunnerResult three = run({}, {"SIMDEV_THREADS=3"});
  ASSERT_TRUE(one.report.contains("reference")) << one.out;
  ASSERT_TRUE(three.report.contains("reference")) << three.out;
  EXPECT_EQ(one.report["reference"]["threads"], 1);
  EXPECT_EQ(three.report["reference"]["threads"], 3);
  for (const RunnerResult* r : {&one, &three}) {
    // 0 is accepted beside the device's thread count; any other number would mean that the two
    // disagree.
    const int blas = r->report["reference"]["blas_threads"];
    EXPECT_TRUE(blas == 0 || blas == r->report["reference"]["threads"]) << blas;
  }
  // Exact equality on purpose: the reference must not depend on how the work was split among
  // threads.
  EXPECT_EQ(one.report["reference"]["exact"], three.report["reference"]["exact"]);
}

TEST(Conveniences, HyperparametersFromAFileReachThePlugin) {
  const std::string path = temp_path("hyper.json");
  // The temporary stream closes with this statement, so the text is on disk before the runner
  // starts.
  std::ofstream(path) << hostile(R"("submit","queries":10})");
  const RunnerResult r = run({"--no-reference", "--plugin", NUVO_RUN_HOSTILE_PLUGIN, "--hyperparameters", "@" + path});
  EXPECT_EQ(r.report["outcome"], "solved") << r.out;
  // A single submission shows that the mode and the count both arrived from the file.
  EXPECT_EQ(r.report["result"]["submissions"], 1);
  std::remove(path.c_str());
}

TEST(Conveniences, MemoryLimitZeroIsRefusedWithAReason) {
  const RunnerResult r = run({"--memory-limit", "0"}, {}, false);
  // Rejected as a usage error before any report is made, so the reason is looked for on standard
  // error.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("leave the option out for no limit"), std::string::npos) << r.err;
}

}  // namespace
