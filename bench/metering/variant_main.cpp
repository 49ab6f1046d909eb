// Runs the workloads and prints "<name> <nanoseconds> <checksum>" per workload (best of
// several runs). Built plain; linked once with the plain workloads and once per metered
// variant.
//
//   nuvo_bench_metering_<variant> [runs [workload|all [divisor [setup]]]]
//
// `divisor` shrinks every input (instruction counts under emulation); with `setup` the
// inputs are built and nothing else is run, so that a count of the setup alone can be
// subtracted from a count of the whole program.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "workloads.h"

extern "C" std::int64_t __fuel_remaining __attribute__((weak));

namespace {
template <typename F>
void best_of(const char* name, int runs, F&& f) {
  double best = 1e30;
  std::uint64_t check = 0;
  for (int r = 0; r < runs; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    check = f();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  std::printf("%s %.0f %" PRIu64 "\n", name, best, check);
}
}  // namespace

int main(int argc, char** argv) {
  if (&__fuel_remaining != nullptr) __fuel_remaining = INT64_C(1) << 62;
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::string only = argc > 2 ? argv[2] : "all";
  const std::size_t divisor = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1;
  const bool setup_only = argc > 4 && std::strcmp(argv[4], "setup") == 0;
  if (runs < 1 || divisor < 1) {
    std::fprintf(stderr, "usage: %s [runs [workload|all [divisor [setup]]]]\n", argv[0]);
    return 2;
  }
  auto wanted = [&](const char* name) { return only == "all" || only == name; };
  if (wanted("sort")) {
    const std::size_t n = 3'000'000 / divisor;
    if (!setup_only) best_of("sort", runs, [&] { return bench_sort(42, n); });
  }
  if (wanted("hash_map")) {
    const std::size_t ops = 1'000'000 / divisor;
    if (!setup_only) best_of("hash_map", runs, [&] { return bench_hash_map(42, ops); });
  }
  if (wanted("json")) {
    const std::string json = bench_json_input((1u << 20) / divisor);
    if (!setup_only) best_of("json", runs, [&] { return bench_json(json); });
  }
  if (wanted("calls")) {
    const std::string text = bench_calls_input((1u << 19) / divisor);
    if (!setup_only) best_of("calls", runs, [&] { return bench_calls(text); });
  }
  return 0;
}
