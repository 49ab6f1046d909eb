// Start, end and reap of the plug-in's process, one per iteration: a plain fork, the
// spawn without containment, and the contained spawn (with the lock-down a run makes
// before loading the plug-in), whole and with steps left out to show their share.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "containment.hpp"

namespace {

using namespace nuvo_run::containment;

void wait_for(Child& child) {
  const auto status = child.wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) std::abort();
}

void BM_PlainFork(benchmark::State& state) {
  for (auto _ : state) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_PlainFork)->UseRealTime();

Policy standard(std::vector<std::string> refuse) {
  Policy p;
  p.read_only_paths = mapped_library_paths();
  p.environment = {{"PATH", "/usr/bin:/bin"}};
  p.refuse_steps = std::move(refuse);
  return p;
}

void run(benchmark::State& state, const Policy& policy) {
  for (auto _ : state) {
    Child child = spawn(policy, [&](Report& r) {
      lock_down(policy, r);
      return 0;
    });
    wait_for(child);
  }
}

void BM_SpawnNone(benchmark::State& state) {
  Policy p;
  p.mode = Mode::None;
  run(state, p);
}
BENCHMARK(BM_SpawnNone)->UseRealTime();

void BM_SpawnStandard(benchmark::State& state) { run(state, standard({})); }
BENCHMARK(BM_SpawnStandard)->UseRealTime();

void BM_SpawnStandardWithoutView(benchmark::State& state) { run(state, standard({"read-only view"})); }
BENCHMARK(BM_SpawnStandardWithoutView)->UseRealTime();

void BM_SpawnStandardWithoutCgroup(benchmark::State& state) { run(state, standard({"cgroup"})); }
BENCHMARK(BM_SpawnStandardWithoutCgroup)->UseRealTime();

void BM_SpawnStandardWithoutSeccomp(benchmark::State& state) { run(state, standard({"seccomp"})); }
BENCHMARK(BM_SpawnStandardWithoutSeccomp)->UseRealTime();

void BM_SpawnNamespacesOnly(benchmark::State& state) {
  run(state, standard({"read-only view", "cgroup", "seccomp"}));
}
BENCHMARK(BM_SpawnNamespacesOnly)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
