// Cost of the metered heap functions: allocate/release pairs of mixed sizes (8 to 2048
// bytes, 64 blocks live per thread), on 1 and on 8 threads, for
//   plain        malloc/free, no counting;
//   usable-size  the former rule: requested size counted, then the allocator's slack
//                (malloc_usable_size) added; the usable size taken back on release;
//   malloc/free  the metered adapters: requested sizes, the block's size recorded;
//   new/delete   the metered operator new and sized operator delete.
// Every variant is called through a function pointer the compiler cannot see through.
// The variants run in turns, `rounds` times; the median of each is printed with its
// ratio to plain. `heap_bench <variant> <threads>` runs one variant once (for callgrind).
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "heap_adapters.h"
#include "metering.h"

namespace {

using Allocate = void* (*)(size_t);
using Release = void (*)(void*, size_t);

void* plain_allocate(size_t n) { return std::malloc(n); }
void plain_release(void* p, size_t) { std::free(p); }

void* usable_allocate(size_t n) {
  void* p = __nuvo_alloc(n, 16);
  if (p == nullptr) return nullptr;
  const size_t usable = malloc_usable_size(p);
  if (usable > n) {
    __atomic_fetch_add(&__curr_memory_usage, static_cast<int64_t>(usable - n), __ATOMIC_RELAXED);
    __atomic_fetch_add(&__total_memory_usage, static_cast<uint64_t>(usable - n), __ATOMIC_RELAXED);
  }
  return p;
}
void usable_release(void* p, size_t) { __nuvo_release(p, malloc_usable_size(p), 16); }

void* metered_malloc(size_t n) { return __nuvo_heap_malloc(n); }
void metered_free(void* p, size_t) { __nuvo_heap_free(p); }
void* metered_new(size_t n) { return __nuvo_heap_new(n); }
void metered_delete(void* p, size_t n) { __nuvo_heap_delete_sized(p, n); }

struct Variant {
  const char* name;
  Allocate allocate;
  Release release;
};
const Variant kVariants[] = {
    {"plain", plain_allocate, plain_release},
    {"usable-size", usable_allocate, usable_release},
    {"malloc/free", metered_malloc, metered_free},
    {"new/delete", metered_new, metered_delete},
};

constexpr int kLive = 64;
constexpr int kPairs = 400000;  // per thread

void pairs(const Variant& v, unsigned seed) {
  Allocate volatile allocate = v.allocate;
  Release volatile release = v.release;
  void* live[kLive] = {};
  size_t sizes[kLive] = {};
  uint32_t x = seed | 1;
  for (int i = 0; i < kPairs; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const int slot = static_cast<int>(x % kLive);
    if (live[slot] != nullptr) release(live[slot], sizes[slot]);
    sizes[slot] = 8 + (x >> 8) % 2041;
    live[slot] = allocate(sizes[slot]);
    static_cast<char*>(live[slot])[0] = static_cast<char>(i);
  }
  for (int s = 0; s < kLive; ++s)
    if (live[s] != nullptr) release(live[s], sizes[s]);
}

// Nanoseconds per pair, the threads starting together.
double run(const Variant& v, int threads) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back([&v, t] { pairs(v, 0x9e3779b9u * (t + 1)); });
  for (auto& th : pool) th.join();
  const double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  return ns / kPairs;  // per pair and thread: the threads run side by side
}

}  // namespace

int main(int argc, char** argv) {
  __fuel_remaining = INT64_C(1) << 60;
  if (argc == 3) {
    for (const Variant& v : kVariants)
      if (std::strcmp(v.name, argv[1]) == 0) {
        run(v, std::atoi(argv[2]));
        return 0;
      }
    std::fprintf(stderr, "unknown variant %s\n", argv[1]);
    return 2;
  }
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  std::printf("%-12s %8s %10s %8s\n", "variant", "threads", "ns/pair", "/plain");
  for (int threads : {1, 8}) {
    std::vector<std::vector<double>> times(std::size(kVariants));
    for (int r = 0; r < rounds; ++r)
      for (size_t i = 0; i < std::size(kVariants); ++i) times[i].push_back(run(kVariants[i], threads));
    std::vector<double> medians;
    for (auto& t : times) {
      std::sort(t.begin(), t.end());
      medians.push_back(t[t.size() / 2]);
    }
    for (size_t i = 0; i < std::size(kVariants); ++i)
      std::printf("%-12s %8d %10.1f %8.2f\n", kVariants[i].name, threads, medians[i],
                  medians[i] / medians[0]);
  }
  if (__curr_memory_usage != 0) {
    std::fprintf(stderr, "counters do not net to zero: %lld\n",
                 static_cast<long long>(__curr_memory_usage));
    return 1;
  }
  return 0;
}
