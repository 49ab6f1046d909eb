// A metered program run once per instrumentation form: for each workload it prints the
// fuel, signature change and heap counters the workload caused. Both forms must print the
// same lines.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "metering.h"

namespace {

std::uint64_t lcg(std::uint64_t& s) {
  s = s * 6364136223846793005ull + 1442695040888963407ull;
  return s >> 33;
}

[[gnu::noinline]] std::uint64_t sort_ints() {
  std::uint64_t s = 1;
  std::vector<std::uint32_t> v(20000);
  for (auto& x : v) x = static_cast<std::uint32_t>(lcg(s));
  std::sort(v.begin(), v.end());
  return v[v.size() / 3];
}

[[gnu::noinline]] std::uint64_t fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

[[gnu::noinline]] std::uint64_t recursion() { return fib(18); }

[[gnu::noinline]] int may_throw(int i) {
  if (i % 7 == 3) throw std::runtime_error("seven");
  return i * 2;
}

[[gnu::noinline]] std::uint64_t exceptions() {
  std::uint64_t acc = 0;
  for (int i = 0; i < 200; ++i) {
    try {
      acc += static_cast<std::uint64_t>(may_throw(i));
    } catch (const std::exception& e) {
      acc += std::string(e.what()).size();
    }
  }
  return acc;
}

[[gnu::noinline]] std::uint64_t maps() {
  std::map<std::string, int> ordered;
  std::unordered_map<std::uint64_t, std::string> hashed;
  std::uint64_t s = 7;
  for (int i = 0; i < 3000; ++i) {
    std::uint64_t k = lcg(s) % 1000;
    ordered["key-" + std::to_string(k)] += i;
    hashed[k] = std::to_string(i);
  }
  std::uint64_t acc = 0;
  for (auto& [k, v] : ordered) acc += static_cast<std::uint64_t>(v) + k.size();
  for (auto& [k, v] : hashed) acc ^= k + v.size();
  return acc;
}

[[gnu::noinline]] std::uint64_t strings() {
  std::string text;
  for (int i = 0; i < 2000; ++i) {
    text += std::to_string(i * i);
    if (text.size() > 500) text.erase(0, 100);
  }
  return std::count(text.begin(), text.end(), '7');
}

// C library calls that need no flush of pending charges (strlen, strcmp, memchr) mixed
// with metered calls that commit.
[[gnu::noinline]] std::uint64_t library_calls() {
  static const char* const words[] = {"alpha", "beta", "gamma77", "delta", "epsilon7",
                                      "zeta", "eta", "theta", "iota7", "kappa"};
  std::uint64_t acc = 0;
  for (int i = 0; i < 3000; ++i) {
    const char* w = words[i % 10];
    const std::size_t n = std::strlen(w);
    acc += n + (std::strcmp(w, words[(i + 3) % 10]) < 0 ? 1 : 0);
    if (std::memchr(w, '7', n) != nullptr) acc += fib(i % 6);
  }
  return acc;
}

// The optimiser runs before the metering pass and may take a workload for pure, so the
// counters are read through volatile accesses the compiler cannot move across the calls.
template <typename T>
T read(T& counter) {
  return *static_cast<volatile T*>(&counter);
}

struct Workload {
  const char* name;
  std::uint64_t (*run)();
};

}  // namespace

// Without arguments: one line of figures per workload. With "<workload> <budget>": runs
// that workload alone on that budget, so that the fuel runs out inside it; the line the
// runtime prints then shows the signature as of the exhausting commit, which both forms
// must reach at the very same commit.
int main(int argc, char** argv) {
  __fuel_remaining = INT64_C(1) << 60;
  const Workload workloads[] = {{"sort", sort_ints},     {"recursion", recursion},
                                {"exceptions", exceptions}, {"maps", maps},
                                {"strings", strings},
                                {"library_calls", library_calls}};
  if (argc == 3) {
    for (const Workload& w : workloads) {
      if (std::string(argv[1]) != w.name) continue;
      __fuel_remaining = std::strtoll(argv[2], nullptr, 10);
      const std::uint64_t result = w.run();
      std::printf("%s survived result=%" PRIu64 " left=%" PRId64 "\n", w.name, result,
                  read(__fuel_remaining));
      return 0;
    }
    return 2;
  }
  for (const Workload& w : workloads) {
    const std::int64_t fuel = read(__fuel_remaining);
    const std::uint64_t sig = read(__runtime_signature);
    const std::int64_t curr = read(__curr_memory_usage);
    const std::uint64_t total = read(__total_memory_usage);
    const std::uint64_t result = w.run();
    std::printf("%s result=%" PRIu64 " fuel=%" PRId64 " sig=%016" PRIx64 " curr=%" PRId64
                " total=%" PRIu64 "\n",
                w.name, result, fuel - read(__fuel_remaining), sig ^ read(__runtime_signature),
                read(__curr_memory_usage) - curr, read(__total_memory_usage) - total);
  }
  return 0;
}
