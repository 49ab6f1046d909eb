// Instance generation for 1,000 and 10,000 queries and the evaluation of a solution, on the
// simulated device with the product kernels. Reports bytes generated per second and the
// parallelism reached (process CPU time over wall time; the device's pool runs the blocks
// of a launch on every core).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "nuvo_challenges/vector_search/challenge.hpp"
#include "ombrix/driver/safe/launch.hpp"
#include "ombrix/driver/safe/module.hpp"
#include "simdev/control.h"

namespace {
namespace vs = nuvo_challenges::vector_search;
namespace safe = ombrix::driver::safe;

// Members are destroyed in reverse order, so the module and stream handles go before the context
// handle. A failed step throws, and no half-built Device is handed out.
struct Device {
  ombrix::Handle<safe::CudaContext> ctx;
  ombrix::Handle<safe::CudaStream> stream;
  ombrix::Handle<safe::CudaModule> module;
  Device() {
    auto c = safe::CudaContext::create(0);
    if (!c) throw std::runtime_error("no device: " + c.error().to_string());
    ctx = std::move(c).value();
    stream = ctx->default_stream();
    auto m = ctx->load_module(safe::Ptx::from_file(CHALLENGE_BENCH_MODULE));
    if (!m) throw std::runtime_error("no module: " + m.error().to_string());
    module = std::move(m).value();
  }
};
// Built on first use and shared by both benchmarks, which call this before their timed loops, so
// context creation and module loading stay out of the figures.
Device& device() {
  static Device d;
  return d;
}

// RUSAGE_SELF sums user and system time over all threads of the process, so the result can grow
// faster than the wall clock.
double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// A fixed pattern (1, 14, 27, ...) gives each run the same seed.
vs::Seed bench_seed() {
  vs::Seed s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return s;
}

void BM_GenerateInstance(benchmark::State& state) {
  Device& d = device();
  vs::Track track;
  track.num_queries = static_cast<std::uint32_t>(state.range(0));
  std::uint64_t bytes = 0;
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    // CPU time is read before the wall clock starts and again after it stops. These sums are kept
    // apart from the library's own timer because the parallelism counter needs both: 8 CPU seconds
    // over 2 wall seconds gives 4.
    const double c0 = process_cpu_seconds();
    const auto w0 = std::chrono::steady_clock::now();
    auto c = vs::Challenge::generate_instance(bench_seed(), track, d.module, d.stream);
    if (!c) {
      state.SkipWithError(vs::error_text(c.error()).c_str());
      return;
    }
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    cpu += process_cpu_seconds() - c0;
    bytes += c->d_database_vectors.num_bytes() + c->d_query_vectors.num_bytes();
    // The inner scope ends the instance's life while the timer is paused; otherwise it would be
    // freed at the end of the iteration, with timing resumed.
    state.PauseTiming();
    { auto drop = std::move(c); }  // freeing 1 GB is not generation
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["parallelism"] = wall > 0 ? cpu / wall : 0;
  state.counters["pool_threads"] = simdev_pool_threads();
}
// Real time is used because the work runs on pool threads, which the default main-thread CPU time
// would miss.
BENCHMARK(BM_GenerateInstance)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->MinTime(1.0);

void BM_EvaluateSolution(benchmark::State& state) {
  Device& d = device();
  vs::Track track;
  track.num_queries = static_cast<std::uint32_t>(state.range(0));
  // Generated once, outside the loop, so only evaluation is timed.
  auto c = vs::Challenge::generate_instance(bench_seed(), track, d.module, d.stream);
  if (!c) {
    state.SkipWithError(vs::error_text(c.error()).c_str());
    return;
  }
  vs::Solution s;
  // The stride scatters picks over the database and the modulus keeps them in range: with 100,000
  // rows, query 13 gets 102947 mod 100000 = 2947. The ull suffix makes the product 64-bit.
  for (std::uint32_t i = 0; i < track.num_queries; ++i) s.indexes.push_back((i * 7919ull) % c->database_size);
  for (auto _ : state) {
    auto score = c->evaluate_average_distance(s, d.module, d.stream);
    if (!score) {
      state.SkipWithError(vs::error_text(score.error()).c_str());
      return;
    }
    // Keeps the compiler from discarding a score nothing else reads.
    benchmark::DoNotOptimize(*score);
  }
  // Vector bytes the single evaluation thread reads: one query and one database row each.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * track.num_queries * 2 *
                          c->vector_dims * sizeof(float));
}
BENCHMARK(BM_EvaluateSolution)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
