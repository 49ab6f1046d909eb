// A forwarding call (acquire load of the cell state, compare, indirect call through the
// table) against a direct call through a function pointer to the same trivial library
// function. Prints the ratio of the two; the forwarding call should cost at most 1.1x.
//
// A call costs a few nanoseconds, so scheduling noise easily moves one run by 20%. To
// compare like with like the program pins itself to the CPU it starts on, runs many
// repetitions of each benchmark interleaved in random order (so a slow stretch of the
// machine hits both alike) and compares the medians of the repetitions, which one
// disturbed repetition cannot move; the fastest repetitions and the means are printed too. Command-line flags override these defaults.
#include <dlfcn.h>
#include <sched.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ombrix/nvrtc/sys/sys.hpp"

namespace l = ombrix::nvrtc::sys::loaded;

namespace {

void fill_from_trivial_library() {
  // Fill the cell from our stand-in by path, so the search path does not matter here.
  l::lib_cell.get_or_init([] {
    void* h = ::dlopen(OMBRIX_TRIVIAL_NVRTC, RTLD_LAZY);
    if (!h) {
      std::fprintf(stderr, "cannot open %s: %s\n", OMBRIX_TRIVIAL_NVRTC, ::dlerror());
      std::exit(1);
    }
    return l::Lib::from_library(h);
  });
}

void BM_Forwarding(benchmark::State& state) {
  fill_from_trivial_library();
  int major = 0, minor = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(l::nvrtcVersion(&major, &minor));
  }
}
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_Forwarding)->ComputeStatistics("min", fastest);

// The baseline: the same entry point called through a function pointer read from memory
// on every call (a global, as a program holding the pointer would keep it), with nothing
// else around the call. The memory clobber of DoNotOptimize makes each iteration read the
// pointer afresh, just as it makes the forwarding loop read the cell and the table.
std::atomic<decltype(l::Lib::nvrtcVersion)> g_direct{nullptr};

void BM_DirectPointer(benchmark::State& state) {
  fill_from_trivial_library();
  g_direct.store(l::lib_cell.value().nvrtcVersion, std::memory_order_relaxed);
  int major = 0, minor = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(g_direct.load(std::memory_order_relaxed)(&major, &minor));
  }
}
BENCHMARK(BM_DirectPointer)->ComputeStatistics("min", fastest);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The median of the repetitions when there are several, else the single run; the
    // fastest repetition and the mean too, for the record.
    for (const Run& r : runs) {
      const std::string& fn = r.run_name.function_name;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        median_[fn] = r.GetAdjustedRealTime();
      else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "min")
        min_[fn] = r.GetAdjustedRealTime();
      else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "mean")
        mean_[fn] = r.GetAdjustedRealTime();
      else if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !median_.count(fn))
        ns_[fn] = r.GetAdjustedRealTime();
    }
    for (auto& [k, v] : median_) ns_[k] = v;
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ns_, median_, min_, mean_;
};

}  // namespace

int main(int argc, char** argv) {
  // One CPU for the whole run: no migration between cores of different speed or state.
  cpu_set_t one;
  CPU_ZERO(&one);
  const int cpu = sched_getcpu();
  CPU_SET(cpu < 0 ? 0 : cpu, &one);
  sched_setaffinity(0, sizeof one, &one);

  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=30";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string min_time = "--benchmark_min_time=0.05";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  const auto given = [&](const char* flag) {
    for (int i = 1; i < argc; ++i)
      if (std::string(argv[i]).rfind(flag, 0) == 0) return true;
    return false;
  };
  if (!given("--benchmark_repetitions")) args.push_back(repetitions.data());
  if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleave.data());
  if (!given("--benchmark_min_time")) args.push_back(min_time.data());
  if (!given("--benchmark_report_aggregates_only")) args.push_back(aggregates.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto f = reporter.ns_.find("BM_Forwarding"), d = reporter.ns_.find("BM_DirectPointer");
  if (f != reporter.ns_.end() && d != reporter.ns_.end() && d->second > 0)
    std::printf("forwarding / direct pointer call time ratio (medians): %.3f (target <= 1.1)\n",
                f->second / d->second);
  auto fb = reporter.min_.find("BM_Forwarding"), db = reporter.min_.find("BM_DirectPointer");
  if (fb != reporter.min_.end() && db != reporter.min_.end() && db->second > 0)
    std::printf("forwarding / direct pointer call time ratio (fastest repetitions): %.3f\n",
                fb->second / db->second);
  auto fm = reporter.mean_.find("BM_Forwarding"), dm = reporter.mean_.find("BM_DirectPointer");
  if (fm != reporter.mean_.end() && dm != reporter.mean_.end() && dm->second > 0)
    std::printf("forwarding / direct pointer call time ratio (means): %.3f\n",
                fm->second / dm->second);
  benchmark::Shutdown();
  return 0;
}
