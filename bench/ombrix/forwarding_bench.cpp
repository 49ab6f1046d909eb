// A forwarding call (acquire load of the cell state, compare, indirect call through the
// table) against a direct call through a function pointer to the same trivial library
// function. Prints the ratio of the two; the forwarding call should cost at most 1.1x.
#include <dlfcn.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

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
BENCHMARK(BM_Forwarding);

void BM_DirectPointer(benchmark::State& state) {
  fill_from_trivial_library();
  auto fn = l::lib_cell.value().nvrtcVersion;
  int major = 0, minor = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn);  // the pointer is opaque to the compiler on every call
    benchmark::DoNotOptimize(fn(&major, &minor));
  }
}
BENCHMARK(BM_DirectPointer);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The mean over repetitions when there are several, else the single run.
    for (const Run& r : runs) {
      const std::string& fn = r.run_name.function_name;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "mean")
        mean_[fn] = r.GetAdjustedRealTime();
      else if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        ns_[fn] = r.GetAdjustedRealTime();
    }
    for (auto& [k, v] : mean_) ns_[k] = v;
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ns_, mean_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto f = reporter.ns_.find("BM_Forwarding"), d = reporter.ns_.find("BM_DirectPointer");
  if (f != reporter.ns_.end() && d != reporter.ns_.end() && d->second > 0)
    std::printf("forwarding / direct pointer call time ratio: %.3f (target <= 1.1)\n",
                f->second / d->second);
  benchmark::Shutdown();
  return 0;
}
