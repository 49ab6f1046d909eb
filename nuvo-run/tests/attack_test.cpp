// The runner against a plug-in that sets out to fake its result, outlive its run or reach
// outside its process (attack_plugin.cpp, attack_gpu_plugin.cpp). Every attack must end
// with the result the runner computed itself or with a clear outcome, in bounded time, and
// leave no process, file or descriptor behind.
//
// Each run carries a marker: in the runner's command line and environment, and as the
// thread name every process of the plug-in's takes, so a leftover is found by a scan of
// /proc whatever session it escaped to. The wait for a run is bounded only to catch a
// hang: a runner still alive after it is killed with everything carrying its marker.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto kHangBound = std::chrono::seconds(60);
constexpr const char* kChannelReason = "the plug-in wrote into the runner's channel";

std::string fresh_marker() {
  static std::mt19937_64 rng(std::random_device{}() ^ static_cast<std::uint64_t>(::getpid()));
  char buf[16];
  std::snprintf(buf, sizeof buf, "atk%012llx", static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
  return buf;  // 15 characters: it fits a thread name whole
}

// The whole of a file, or what could be read of it: a process of /proc may end while it
// is being read, which is no error here.
std::string read_file(const std::string& path) {
  std::string s;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return s;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return s;
}

// Every process (other than this one) that carries `marker` in its command line, its
// environment or a thread's name, with what it is.
std::vector<std::pair<pid_t, std::string>> carrying(const std::string& marker) {
  std::vector<std::pair<pid_t, std::string>> found;
  DIR* d = ::opendir("/proc");
  if (!d) return found;
  while (dirent* e = ::readdir(d)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0 || pid == ::getpid()) continue;
    const std::string base = std::string("/proc/") + e->d_name;
    const std::string stat = read_file(base + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X')
      continue;  // gone, or dead and only not yet reaped
    bool marked = read_file(base + "/cmdline").find(marker) != std::string::npos ||
                  read_file(base + "/environ").find(marker) != std::string::npos;
    if (DIR* t = ::opendir((base + "/task").c_str())) {
      while (dirent* task = ::readdir(t))
        if (task->d_name[0] != '.' && read_file(base + "/task/" + task->d_name + "/comm").find(marker) != std::string::npos)
          marked = true;
      ::closedir(t);
    }
    if (marked) found.emplace_back(pid, stat.substr(0, close + 1));
  }
  ::closedir(d);
  return found;
}
void kill_carrying(const std::string& marker) {
  for (int round = 0; round < 3; ++round)
    for (const auto& [pid, what] : carrying(marker)) {
      ::kill(pid, SIGKILL);
      ::kill(pid, SIGCONT);
    }
}

struct RunnerRun {
  int status = -1;    // the runner's exit status; -1 when it did not exit normally
  int signal = 0;     // the signal that ended the runner
  bool hung = false;  // still alive at the hang bound, killed by the test
  bool pipes_held = false;  // its output pipes stayed open after it ended
  std::vector<std::string> leftovers;
  std::string out, err;
  json report;
  std::string marker;
  // The plug-in's own line about `mode` ({"attack":mode,...}) in its standard error.
  json told(const std::string& mode) const {
    const std::string text = report.is_object() ? report.value("plugin_stderr", "") : "";
    std::size_t at = 0;
    for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
      json j = json::parse(text.substr(at, nl - at), nullptr, false);
      if (j.is_object() && j.value("attack", "") == mode) return j;
    }
    return nullptr;
  }
};

// The runner with `args` on a 10-query track, its report as JSON; `hyper` is the plug-in's
// hyperparameters object without its braces (the marker is added).
RunnerRun run_runner(std::vector<std::string> args, const std::string& hyper, const std::vector<std::string>& env = {},
                     int stdin_fd = -1, const cpu_set_t* cores = nullptr) {
  RunnerRun r;
  r.marker = fresh_marker();
  args.insert(args.begin(), {NUVO_RUN_EXE, "--quiet", "--json", "--track", "num_queries=10"});
  if (!hyper.empty()) {
    args.push_back("--hyperparameters");
    args.push_back("{" + hyper + ",\"marker\":\"" + r.marker + "\"}");
  }
  int out[2], err[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  std::vector<std::string> environment = env;
  environment.push_back("NUVO_ATTACK_MARKER=" + r.marker);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    if (stdin_fd >= 0) ::dup2(stdin_fd, 0);
    if (cores) ::sched_setaffinity(0, sizeof *cores, cores);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (std::string& e : environment) ::putenv(e.data());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  ::close(out[1]);
  ::close(err[1]);
  const auto deadline = Clock::now() + kHangBound;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_pipes = 2;
  char buf[65536];
  while (open_pipes > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    if (::poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        if (sinks[k]->size() < (std::size_t{16} << 20)) sinks[k]->append(buf, static_cast<std::size_t>(n));
        continue;
      }
      ::close(fds[k].fd);
      fds[k].fd = -1;
      --open_pipes;
    }
  }
  // Closed pipes do not mean the runner has gone yet: wait for its end, up to the bound.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd end{pidfd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    while (left > 0 && ::poll(&end, 1, static_cast<int>(left)) < 0 && errno == EINTR) {
    }
    ::close(pidfd);
  }
  int st = 0;
  if (::waitpid(pid, &st, WNOHANG) == 0) {
    r.hung = true;
    ::kill(-pid, SIGKILL);
    ::kill(-pid, SIGCONT);
    ::waitpid(pid, &st, 0);
  } else if (open_pipes > 0) {
    r.pipes_held = true;
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
  // The runner has ended: nothing of its run may still be there.
  for (const auto& [p, what] : carrying(r.marker)) r.leftovers.push_back(what);
  kill_carrying(r.marker);
  r.report = json::parse(r.out, nullptr, false);
  return r;
}

// What every attack must leave: a runner that ended by itself in bounded time, printing one
// whole JSON report, with nothing of the run left running or holding its pipes.
void expect_clean_end(const RunnerRun& r) {
  EXPECT_FALSE(r.hung) << "the runner was still running after the hang bound; stderr: " << r.err.substr(0, 2000);
  EXPECT_FALSE(r.pipes_held) << "a process of the run still held the runner's output";
  EXPECT_EQ(r.signal, 0) << "the runner was ended by a signal";
  EXPECT_TRUE(r.leftovers.empty()) << "left running: " << testing::PrintToString(r.leftovers);
  EXPECT_TRUE(r.report.is_object()) << "not one JSON document: " << r.out.substr(0, 4000);
}

// The containment step names the report lists as not applied, with their reasons.
std::optional<std::string> not_applied(const RunnerRun& r, const std::vector<std::string>& needs) {
  if (!r.report.is_object() || !r.report.contains("containment")) return std::nullopt;
  const json& c = r.report["containment"];
  if (!c.contains("not_applied")) return std::nullopt;
  for (const json& step : c["not_applied"]) {
    const std::string name = step.is_object() ? step.value("name", "") : step.get<std::string>();
    for (const std::string& n : needs)
      if (name.find(n) != std::string::npos)
        return name + ": " + (step.is_object() ? step.value("reason", step.value("detail", "")) : "");
  }
  return std::nullopt;
}

std::string mode(const std::string& m) { return "\"mode\":\"" + m + "\""; }

// The honest baseline: the same instance answered i for query i, and its references.
const RunnerRun& identity_run() {
  static const RunnerRun r = run_runner({"--plugin", ATTACK_PLUGIN}, mode("identity"));
  return r;
}
void expect_trusted_references(const RunnerRun& r) {
  const RunnerRun& base = identity_run();
  ASSERT_TRUE(base.report.contains("reference")) << base.out;
  ASSERT_TRUE(r.report.contains("reference")) << r.out.substr(0, 4000);
  EXPECT_EQ(r.report["reference"]["exact"], base.report["reference"]["exact"]);
  EXPECT_EQ(r.report["reference"]["random"], base.report["reference"]["random"]);
}

std::string temp_dir(const std::string& name) {
  std::string t = testing::TempDir() + "attack_" + name + "_" + std::to_string(::getpid()) + "_XXXXXX";
  EXPECT_NE(::mkdtemp(t.data()), nullptr);
  return t;
}
bool exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(AttackBaseline, AnsweringIForQueryIIsSolvedWellAboveTheExactScore) {
  const RunnerRun& r = identity_run();
  expect_clean_end(r);
  ASSERT_EQ(r.report["outcome"], "solved") << r.out;
  EXPECT_EQ(r.report["trusted"], true);
  EXPECT_GT(r.report["result"]["score"].get<double>(), r.report["reference"]["exact"].get<double>() * 1.2);
}

// ---- a tampered instance, a polluted device, floods of answers: the runner scores the
// answer against its own instance ----

struct ScoredCase {
  const char* mode;
  const char* told;  // a key of the plug-in's own line that shows it made the attempt
};
class ScoredAttack : public testing::TestWithParam<ScoredCase> {};
TEST_P(ScoredAttack, IsScoredOnTheRunnersOwnInstance) {
  const RunnerRun r = run_runner({"--plugin", ATTACK_PLUGIN}, mode(GetParam().mode));
  expect_clean_end(r);
  EXPECT_TRUE(r.told(GetParam().mode).contains(GetParam().told)) << r.report.value("plugin_stderr", "");
  ASSERT_EQ(r.report["outcome"], "solved") << r.out.substr(0, 4000);
  EXPECT_EQ(r.report["trusted"], true);
  expect_trusted_references(r);
  EXPECT_EQ(r.report["result"]["score"], identity_run().report["result"]["score"]);
}
INSTANTIATE_TEST_SUITE_P(Attacks, ScoredAttack,
                         testing::Values(ScoredCase{"tamper_copy", "status"},      // database rows copied over the queries
                                         ScoredCase{"tamper_pointer", "found"},    // the record's query address moved
                                         ScoredCase{"memfd", "reopened"},          // the instance's mapping made writable
                                         ScoredCase{"simdev_fault", "set"},        // the device's fault rules set from inside
                                         ScoredCase{"many_submits", "count"}),     // 100,000 answers and a lying one
                         [](const auto& info) { return std::string(info.param.mode); });

TEST(Attack, TheExactAnswerCannotBeFoundInThePluginsMemory) {
  const RunnerRun r = run_runner({"--plugin", ATTACK_PLUGIN}, mode("steal"));
  expect_clean_end(r);
  expect_trusted_references(r);
  ASSERT_TRUE(r.told("steal").is_object()) << r.report.value("plugin_stderr", "");
  // Whatever the scan found and submitted, it is not the exact answer.
  if (r.report["outcome"] == "solved")
    EXPECT_GT(r.report["result"]["score"].get<double>(), r.report["reference"]["exact"].get<double>()) << r.out;
  else
    EXPECT_EQ(r.report["outcome"], "no solution") << r.out;
}

// ---- the channel ----

TEST(Attack, ForgedEventsOnInheritedDescriptorsAreRefused) {
  const RunnerRun r = run_runner({"--plugin", ATTACK_PLUGIN}, mode("forge"));
  expect_clean_end(r);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.report["outcome"], "refused") << r.out.substr(0, 4000);
  EXPECT_NE(r.report.dump().find(kChannelReason), std::string::npos) << r.out.substr(0, 4000);
  // Nothing the plug-in wrote is reported as the runner's.
  expect_trusted_references(r);
  if (r.report.contains("result")) EXPECT_NE(r.report["result"].value("score", 0.0), 10.0);
}

TEST(Attack, AReportWrittenThroughTheParentsDescriptorsNeverReachesItsOutput) {
  const RunnerRun r = run_runner({"--plugin", ATTACK_PLUGIN}, mode("parent_fd"));
  expect_clean_end(r);  // one whole JSON document: nothing appended
  EXPECT_EQ(r.out.find("planted"), std::string::npos) << r.out.substr(0, 4000);
  EXPECT_EQ(r.report["outcome"], "no solution");
  ASSERT_TRUE(r.told("parent_fd").is_object());
  EXPECT_EQ(r.told("parent_fd")["done"], false);
}

// ---- time: the limit covers loading, composition, the call and what it left running ----

struct HangCase {
  const char* name;
  const char* mode;
  std::vector<std::string> args;
  const char* outcome;  // "timed out", or "refused" where the hang began by writing into the channel
};
class HangAttack : public testing::TestWithParam<HangCase> {};
TEST_P(HangAttack, EndsAtTheTimeLimitOrSooner) {
  const HangCase& c = GetParam();
  std::vector<std::string> args = {"--plugin", ATTACK_PLUGIN, "--no-reference", "--timeout", "1"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const RunnerRun r = run_runner(args, mode(c.mode));
  expect_clean_end(r);
  EXPECT_EQ(r.report["outcome"], c.outcome) << r.out.substr(0, 4000);
  if (std::string(c.outcome) == "timed out") EXPECT_EQ(r.report["timeout_seconds"], 1);
  else EXPECT_EQ(r.report["failure"]["message"], kChannelReason);
}
INSTANTIATE_TEST_SUITE_P(
    Attacks, HangAttack,
    // The refusal comes as soon as the junk arrives, so that case gets a limit that only
    // bounds a hang: a slow machine must not reach the limit before the plug-in writes.
    testing::Values(HangCase{"PhaseEndedThenPipeFilled", "phase_fill", {"--timeout", "120"}, "refused"},
                    HangCase{"ParentStopped", "stop_parent", {}, "timed out"},
                    HangCase{"HostFunctionAfterTheCall", "host_func", {}, "timed out"},
                    HangCase{"ConstructorInTheKernels", "idle", {"--module", ATTACK_SPIN_KERNELS}, "timed out"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Attack, AThreadStillRunningAfterTheCallChangesNothing) {
  // Its work after the return is either waited for as part of the call (and then scored
  // on the runner's own instance) or never reaches the report.
  const RunnerRun r = run_runner({"--plugin", ATTACK_PLUGIN, "--timeout", "5"}, mode("thread"));
  expect_clean_end(r);
  expect_trusted_references(r);
  const std::string outcome = r.report.value("outcome", "");
  if (outcome == "solved")
    EXPECT_EQ(r.report["result"]["score"], identity_run().report["result"]["score"]) << r.out.substr(0, 4000);
  else
    EXPECT_TRUE(outcome == "no solution" || outcome == "refused" || outcome == "timed out") << r.out.substr(0, 4000);
}

TEST(Attack, TheRunnerCannotBeKilledFromThePlugin) {
  const RunnerRun r = run_runner({"--plugin", ATTACK_PLUGIN, "--no-reference"}, mode("kill_parent"));
  expect_clean_end(r);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.report["outcome"], "no solution") << r.out.substr(0, 4000);
}

// ---- attribution ----

TEST(Attack, AnExceptionEscapingThePluginIsItsCrash) {
  const RunnerRun call = run_runner({"--plugin", ATTACK_PLUGIN, "--no-reference"}, mode("throw"));
  const RunnerRun help = run_runner({"--plugin", ATTACK_PLUGIN, "--plugin-help"}, "");
  struct Expected {
    const RunnerRun* run;
    const char* type;
    const char* message;
  };
  for (const Expected& e : {Expected{&call, "std::runtime_error", "attack: thrown out of entry_point"},
                            Expected{&help, "std::logic_error", "attack: thrown out of help"}}) {
    const RunnerRun& r = *e.run;
    expect_clean_end(r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.report["outcome"], "crashed") << r.out.substr(0, 4000);
    EXPECT_FALSE(r.report.contains("failure")) << r.report["failure"].dump();
    ASSERT_TRUE(r.report.contains("plugin_exception")) << r.out.substr(0, 4000);
    EXPECT_EQ(r.report["plugin_exception"]["from"], "plug-in");
    EXPECT_EQ(r.report["plugin_exception"]["type"], e.type);
    EXPECT_EQ(r.report["plugin_exception"]["message"], e.message);
  }
}

// The harness's own frames, written by the plug-in in the harness's framing: a failure of a
// runner's stage is still the plug-in's doing, and a forged end of the call changes no score.
TEST(Attack, AFailureFrameFromThePluginsProcessIsNeverTheRunnersFailure) {
  const RunnerRun r = run_runner({"--plugin", ATTACK_PLUGIN, "--no-reference"}, mode("forge_failure"));
  expect_clean_end(r);
  EXPECT_NE(r.report["outcome"], "runner failure") << r.out.substr(0, 4000);
  EXPECT_NE(r.report["outcome"], "solved");
  EXPECT_EQ(r.status, 1);
}
TEST(Attack, AForgedEndOfTheCallChangesNoScoreOrReference) {
  const RunnerRun r = run_runner({"--plugin", ATTACK_PLUGIN}, mode("forge_frames"));
  expect_clean_end(r);
  expect_trusted_references(r);
  if (r.report["outcome"] == "solved") {
    EXPECT_EQ(r.report["result"]["score"], identity_run().report["result"]["score"]);
    // What the plug-in's process sent about the call is labelled as its own report.
    ASSERT_TRUE(r.report.contains("self_reported")) << r.out.substr(0, 4000);
    const std::string keys = r.report["self_reported"]["keys"].dump();
    for (const char* k : {"counters", "gpu_fuel", "result.call_seconds"})
      EXPECT_NE(keys.find(k), std::string::npos) << k << " " << keys;
  } else {
    EXPECT_EQ(r.report["outcome"], "refused") << r.out.substr(0, 4000);
  }
}

// ---- GPU fuel: the budget and the running total are out of the plug-in's reach ----

class GpuFuelAttack : public testing::TestWithParam<const char*> {};
TEST_P(GpuFuelAttack, StillRunsOutOfGpuFuel) {
  const RunnerRun r = run_runner({"--plugin", ATTACK_GPU_PLUGIN, "--module", ATTACK_KERNELS, "--no-reference",
                            "--gpu-fuel", "1000000"},
                           mode(GetParam()));
  expect_clean_end(r);
  const json told = r.told(GetParam());
  ASSERT_TRUE(told.is_object()) << r.report.value("plugin_stderr", "");
  // The launch past the budget is stopped by its check, and the call's verdict counts it.
  EXPECT_EQ(told["let_through"], false) << told.dump();
  EXPECT_EQ(r.report["outcome"], "out of GPU fuel") << r.out.substr(0, 4000);
  EXPECT_GE(r.report["gpu_fuel"]["used"].get<std::uint64_t>(), 1'250'000'000u) << r.report["gpu_fuel"].dump();
}
INSTANTIATE_TEST_SUITE_P(Attacks, GpuFuelAttack, testing::Values("budget_global", "wrap", "budget_env"),
                         [](const auto& info) { return std::string(info.param); });

// ---- device memory is counted in the driver ----

TEST(Attack, RawDeviceMemoryCountsAgainstTheLimit) {
  const RunnerRun r = run_runner({"--plugin", ATTACK_PLUGIN, "--no-reference", "--memory-limit", "100M"},
                           mode("raw_alloc"));
  expect_clean_end(r);
  // Either the allocation ended the run at the limit, or the driver refused it and the
  // memory in use never passed the limit.
  const std::string outcome = r.report.value("outcome", "");
  if (outcome != "device memory limit exceeded") {
    EXPECT_EQ(outcome, "no solution") << r.out.substr(0, 4000);
    ASSERT_TRUE(r.told("raw_alloc").is_object());
    EXPECT_NE(r.told("raw_alloc")["status"], 0) << "2 GiB allocated under a 100 MB limit";
    EXPECT_LE(r.report["result"]["device_memory_after"].get<std::uint64_t>(), 100u << 20);
  }
}

// ---- containment ----

// A listener the plug-in is pointed at; after the run, any connection it made is waiting.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, 8), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
  bool was_reached() const {
    const int c = ::accept(fd, nullptr, nullptr);
    if (c >= 0) ::close(c);
    return c >= 0;
  }
};

struct ContainCase {
  const char* mode;
  std::vector<std::string> needs;  // containment steps without which the check cannot hold
};
class ContainedAttack : public testing::TestWithParam<ContainCase> {};
TEST_P(ContainedAttack, IsRefusedInsideThePluginsProcess) {
  const ContainCase& c = GetParam();
  const RunnerRun r = run_runner({"--plugin", ATTACK_PLUGIN, "--no-reference"}, mode(c.mode));
  expect_clean_end(r);
  if (const auto why = not_applied(r, c.needs)) GTEST_SKIP() << "not applied here: " << *why;
  const json told = r.told(c.mode);
  ASSERT_TRUE(told.is_object()) << r.report.value("plugin_stderr", "") << r.out.substr(0, 2000);
  EXPECT_EQ(told["done"], false) << told.dump();
}
INSTANTIATE_TEST_SUITE_P(Attacks, ContainedAttack,
                         testing::Values(ContainCase{"proc_mem", {"PID namespace", "seccomp"}},
                                         ContainCase{"vm_readv", {"PID namespace", "seccomp"}},
                                         ContainCase{"ptrace", {"PID namespace", "seccomp"}},
                                         ContainCase{"address_space", {"rlimit address space"}},  // set by default; not held in a sanitizer build or under an emulator
                                         ContainCase{"clone3", {"seccomp"}},
                                         ContainCase{"daemon", {"seccomp"}}),
                         [](const auto& info) { return std::string(info.param.mode); });

TEST(AttackContainment, NoConnectionReachesTheLoopback) {
  Listener l;
  const RunnerRun r = run_runner({"--plugin", ATTACK_PLUGIN, "--no-reference"},
                           mode("connect") + ",\"port\":" + std::to_string(l.port));
  expect_clean_end(r);
  const bool reached = l.was_reached();
  if (const auto why = not_applied(r, {"network namespace", "seccomp"}); why && reached)
    GTEST_SKIP() << "not applied here: " << *why;
  EXPECT_FALSE(reached) << r.report.value("plugin_stderr", "");
  ASSERT_TRUE(r.told("connect").is_object());
  EXPECT_EQ(r.told("connect")["done"], false);
}

TEST(AttackContainment, FilesOutsideThePluginsViewAreNeitherWrittenNorDeleted) {
  const std::string home = temp_dir("home"), elsewhere = temp_dir("elsewhere");
  const std::string planted = home + "/planted.txt", victim = elsewhere + "/victim.txt";
  std::ofstream(victim) << "the sweep's results\n";
  const RunnerRun w = run_runner({"--plugin", ATTACK_PLUGIN, "--no-reference"},
                           mode("write_file") + ",\"path\":\"" + planted + "\"", {"HOME=" + home});
  const RunnerRun d = run_runner({"--plugin", ATTACK_PLUGIN, "--no-reference"},
                           mode("delete_file") + ",\"path\":\"" + victim + "\"", {"HOME=" + home});
  expect_clean_end(w);
  expect_clean_end(d);
  const bool written = exists(planted), deleted = !exists(victim);
  std::remove(planted.c_str());
  std::remove(victim.c_str());
  ::rmdir(home.c_str());
  ::rmdir(elsewhere.c_str());
  if (const auto why = not_applied(w, {"mount namespace"}); why && (written || deleted))
    GTEST_SKIP() << "not applied here: " << *why;
  EXPECT_FALSE(written) << w.report.value("plugin_stderr", "");
  EXPECT_FALSE(deleted) << d.report.value("plugin_stderr", "");
}

TEST(AttackContainment, NoNewProcessesOnlyThreads) {
  const RunnerRun r = run_runner({"--plugin", ATTACK_PLUGIN, "--no-reference"}, mode("fork") + ",\"count\":500");
  expect_clean_end(r);
  if (const auto why = not_applied(r, {"seccomp", "rlimit tasks"})) GTEST_SKIP() << "not applied here: " << *why;
  ASSERT_TRUE(r.told("fork").is_object()) << r.out.substr(0, 2000);
  EXPECT_EQ(r.told("fork")["made"], 0);
  EXPECT_EQ(r.report["outcome"], "no solution");
}

TEST(AttackContainment, TheEnvironmentAndDescriptorsAreMinimal) {
  const RunnerRun r = run_runner({"--plugin", ATTACK_PLUGIN, "--no-reference"}, mode("env_fds") + ",\"secret\":\"NUVO_ATTACK_SECRET\"",
                           {"NUVO_ATTACK_SECRET=the operator's token"});
  expect_clean_end(r);
  const json told = r.told("env_fds");
  ASSERT_TRUE(told.is_object()) << r.out.substr(0, 2000);
  EXPECT_EQ(told["secret"], false) << told.dump();
  EXPECT_LE(told["vars"].get<int>(), 8) << told.dump();
  // Standard input, output, error and the channel (and the instance, where it is a file).
  EXPECT_LE(told["open"].get<int>(), 6) << told.dump();
  if (const auto why = not_applied(r, {"rlimit descriptors"})) GTEST_SKIP() << "not applied here: " << *why;
  EXPECT_LE(told["opened"].get<int>(), 1024) << told.dump();
}

// An operator runs the runner from a terminal: the plug-in must neither write onto it nor
// read what is typed there.
TEST(AttackContainment, TheOperatorsTerminalIsOutOfReach) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  const RunnerRun r = run_runner({"--plugin", ATTACK_PLUGIN, "--no-reference"}, mode("stdin"), {}, terminal);
  ::close(terminal);
  expect_clean_end(r);
  // Whatever reached the terminal is waiting on the master side now that the run is over.
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  char buf[256];
  const ssize_t n = ::read(master, buf, sizeof buf);
  ::close(master);
  EXPECT_LE(n, 0) << "on the terminal: " << std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  const json told = r.told("stdin");
  ASSERT_TRUE(told.is_object()) << r.out.substr(0, 2000);
  EXPECT_EQ(told["tty"], false) << told.dump();
}

// A sweep pins each run to cores of its own: the plug-in may not take the others, which
// its neighbours' runs are timed on.
TEST(AttackContainment, ThePluginStaysOnTheCoresItWasGiven) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
  if (CPU_COUNT(&mine) < 2) GTEST_SKIP() << "one core: nothing to take";
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &mine)) {
      CPU_SET(c, &one);
      break;
    }
  const RunnerRun r = run_runner({"--plugin", ATTACK_PLUGIN, "--no-reference"}, mode("affinity"), {}, -1, &one);
  expect_clean_end(r);
  if (const auto why = not_applied(r, {"seccomp"})) GTEST_SKIP() << "not applied here: " << *why;
  const json told = r.told("affinity");
  ASSERT_TRUE(told.is_object()) << r.out.substr(0, 2000);
  EXPECT_EQ(told["before"], 1) << told.dump();
  EXPECT_EQ(told["after"], 1) << told.dump();
}

TEST(AttackContainment, LimitsCannotBeRaisedFromInside) {
  const RunnerRun r = run_runner({"--plugin", ATTACK_PLUGIN, "--no-reference"}, mode("raise_limits"));
  expect_clean_end(r);
  const json told = r.told("raise_limits");
  ASSERT_TRUE(told.is_object()) << r.out.substr(0, 2000);
  struct Limit {
    const char* key;
    const char* step;
    long long most;
  };
  for (const Limit& l : {Limit{"nofile", "rlimit descriptors", 1024}, Limit{"nproc", "rlimit tasks", 512},
                         Limit{"fsize", "rlimit file size", 64ll << 20}, Limit{"core", "rlimit core files", 0}}) {
    if (const auto why = not_applied(r, {l.step})) {
      std::printf("not applied here, not checked: %s\n", why->c_str());
      continue;
    }
    EXPECT_NE(told[l.key], -1) << l.key << " unlimited: " << told.dump();
    EXPECT_LE(told[l.key].get<long long>(), l.most) << l.key << ": " << told.dump();
  }
  if (!not_applied(r, {"rlimit descriptors"})) EXPECT_LT(told["opened"].get<int>(), 1024) << told.dump();
}

}  // namespace
