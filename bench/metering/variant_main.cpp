// Times each workload (best of several runs) and prints "<name> <nanoseconds> <checksum>".
// Built plain; linked once with the plain workloads and once per metered form.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "workloads.h"

extern "C" std::int64_t __fuel_remaining __attribute__((weak));

namespace {
template <typename F>
std::pair<double, std::uint64_t> best_of(int runs, F&& f) {
  double best = 1e30;
  std::uint64_t check = 0;
  for (int r = 0; r < runs; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    check = f();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  return {best, check};
}
}  // namespace

int main(int argc, char** argv) {
  if (&__fuel_remaining != nullptr) __fuel_remaining = INT64_C(1) << 62;
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::string json = bench_json_input();
  auto sort = best_of(runs, [] { return bench_sort(42); });
  auto hash = best_of(runs, [] { return bench_hash_map(42); });
  auto js = best_of(runs, [&] { return bench_json(json); });
  std::printf("sort %.0f %" PRIu64 "\n", sort.first, sort.second);
  std::printf("hash_map %.0f %" PRIu64 "\n", hash.first, hash.second);
  std::printf("json %.0f %" PRIu64 "\n", js.first, js.second);
  return 0;
}
