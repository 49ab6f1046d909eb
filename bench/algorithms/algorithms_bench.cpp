// The search algorithms at 1,000 and 10,000 queries on the simulated device:
// call time, CPU fuel, GPU fuel, device memory peak, gap to exact, and the
// exact reference's time.
//
// Each run is the runner itself (nuvo-run --json), so an algorithm that ends
// its process ends only that run; the device memory peak is the simulated
// driver's, counted in the plug-in's process (instance and algorithm). Run
// with the simulated device first on LD_LIBRARY_PATH (the bench_algorithms
// target does). Arguments: the query counts (default 1000 10000);
// NUVO_BENCH_QUERIES="1000" does the same. `--probes N` prints instead
// cluster_search's probes against gap, time and fuel at N queries; `--reference N` times
// the exact reference against the plain brute force on N queries of synthetic data.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ombrix/driver/result/result.hpp"
#include "ombrix/driver/safe/core.hpp"
#include "options.hpp"
#include "reference.hpp"

namespace {
using nlohmann::json;

struct Figures {
  bool ok = false;
  std::string error;
  double call_seconds = 0, reference_seconds = 0, score = 0, exact = 0, random = 0;
  std::int64_t cpu_fuel = 0;
  std::uint64_t gpu_fuel = 0, peak = 0, instance = 0;
};

Figures run(const std::string& algorithm, unsigned queries,
            const std::string& hyperparameters = {}) {
  std::vector<std::string> args = {NUVO_RUN_EXE, "--quiet", "--json", "--plugin",
                                   std::string(NUVO_PLUGINS_DIR) + "/lib" + algorithm + ".so", "--track",
                                   "num_queries=" + std::to_string(queries), "--fuel", "1000000000000",
                                   "--timeout", "100000"};
  if (!hyperparameters.empty()) args.insert(args.end(), {"--hyperparameters", hyperparameters});
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  Figures f;
  const json r = json::parse(text, nullptr, false);
  if (r.is_discarded() || !r.is_object()) {
    f.error = "the runner printed no report (status " + std::to_string(st) + ")";
    return f;
  }
  // The runner's report: the instance and the references from its trusted helper, the
  // counters and the driver's device memory peak from the plug-in's process.
  f.instance = r.value("/instance/bytes"_json_pointer, 0ull);
  f.reference_seconds = r.value("/reference/seconds"_json_pointer, 0.0);
  f.exact = r.value("/reference/exact"_json_pointer, 0.0);
  f.random = r.value("/reference/random"_json_pointer, 0.0);
  f.cpu_fuel = r.value("/counters/fuel_used"_json_pointer, std::int64_t{0});
  f.gpu_fuel = r.value("/counters/__ombrix_fuel_used"_json_pointer, std::uint64_t{0});
  if (r.contains("device_memory") && r["device_memory"].value("peak", json()).is_number_unsigned())
    f.peak = r["device_memory"]["peak"].get<std::uint64_t>();
  if (r.contains("result")) {
    const json& res = r["result"];
    f.call_seconds = res.value("call_seconds", 0.0);
    f.ok = r.value("outcome", "") == "solved";
    if (res.contains("score")) f.score = res["score"].get<double>();
    if (res.contains("error")) f.error = res["error"].get<std::string>();
  }
  if (r.contains("failure")) f.error = r["failure"].value("message", "");
  if (!f.ok && f.error.empty()) f.error = "outcome " + r.value("outcome", std::string("?"));
  return f;
}

}  // namespace

// cluster_search's trade-off at `queries` queries: probes against gap, time and fuel.
int probes_table(unsigned queries) {
  std::printf("cluster_search at %u queries, defaults but probes\n", queries);
  std::printf("%8s %10s %10s %14s %16s\n", "probes", "gap", "call s", "CPU fuel", "GPU fuel");
  for (unsigned p : {1u, 2u, 3u, 4u, 8u, 16u}) {
    const Figures f = run("cluster_search", queries, "{\"probes\":" + std::to_string(p) + "}");
    if (!f.ok) {
      std::printf("%8u failed: %s\n", p, f.error.c_str());
      continue;
    }
    std::printf("%8u %10.6f %10.3f %14lld %16llu\n", p, (f.score - f.exact) / (f.random - f.exact),
                f.call_seconds, static_cast<long long>(f.cpu_fuel),
                static_cast<unsigned long long>(f.gpu_fuel));
    std::fflush(stdout);
  }
  return 0;
}

// The exact reference against the plain brute force, side by side on the same data: `queries`
// queries and 100 times as many rows of 250 values drawn around 15 centres per 10,000 rows.
int reference_table(unsigned queries, const std::string& only = {}) {
  const std::uint32_t dims = 250;
  const std::size_t rows = std::size_t{queries} * 100, centres = rows / 700 + 1;
  std::uint64_t state = 42;
  auto unit = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<float>((state >> 40) & 0xffffff) / 16777216.0f;
  };
  std::vector<float> centre(centres * dims);
  for (float& c : centre) c = 12.9f * unit() - 6.45f;
  auto draw = [&](std::vector<float>& out, std::size_t n) {
    out.reserve(n * dims);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t k =
          static_cast<std::size_t>(unit() * static_cast<float>(centres)) % centres;
      for (std::uint32_t d = 0; d < dims; ++d)
        out.push_back(centre[k * dims + d] + 2.6f * unit() - 1.3f);
    }
  };
  std::vector<float> db, qs;
  draw(db, rows);
  draw(qs, queries);
  auto seconds = [](auto&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  std::vector<std::uint64_t> fast, brute;
  // One of the two alone, for an instruction count (bench/algorithms/callgrind_reference.sh).
  if (only == "fast") return nuvo_run::exact_nearest(db, qs, dims, 1).empty() ? 1 : 0;
  if (only == "brute") return nuvo_run::brute_force_nearest(db, qs, dims, 1).empty() ? 1 : 0;
  const double t_fast = seconds([&] { fast = nuvo_run::exact_nearest(db, qs, dims); });
  const double t_brute = seconds([&] { brute = nuvo_run::brute_force_nearest(db, qs, dims); });
  std::printf(
      "exact reference, %u queries x %zu rows: %.3f s; brute force %.3f s (%.1f times); "
      "answers %s\n",
      queries, rows, t_fast, t_brute, t_brute / t_fast, fast == brute ? "equal" : "DIFFER");
  return fast == brute ? 0 : 1;
}

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--reference")
    return reference_table(static_cast<unsigned>(std::stoul(argv[2])), argc == 4 ? argv[3] : "");
  if (argc == 3 && std::string(argv[1]) == "--probes")
    return probes_table(static_cast<unsigned>(std::stoul(argv[2])));
  std::vector<unsigned> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(static_cast<unsigned>(std::stoul(argv[i])));
  if (counts.empty()) {
    if (const char* env = std::getenv("NUVO_BENCH_QUERIES")) {
      std::istringstream in(env);
      for (unsigned n; in >> n;) counts.push_back(n);
    }
  }
  if (counts.empty()) counts = {1000, 10000};
  std::printf("%-18s %8s %10s %14s %16s %14s %10s %12s %12s\n", "algorithm", "queries", "call s",
              "CPU fuel", "GPU fuel", "device peak", "gap", "reference s", "ref/exh");
  for (unsigned q : counts) {
    double exhaustive_seconds = 0;
    for (const char* a : {"exhaustive_search", "cluster_search"}) {
      const Figures f = run(a, q);
      if (!f.ok) {
        std::printf("%-18s %8u failed: %s\n", a, q, f.error.c_str());
        continue;
      }
      if (std::string(a) == "exhaustive_search") exhaustive_seconds = f.call_seconds;
      const double gap = (f.score - f.exact) / (f.random - f.exact);
      char peak[32];
      std::snprintf(peak, sizeof peak, "%.1f MiB", static_cast<double>(f.peak) / (1 << 20));
      char ratio[32] = "-";
      if (exhaustive_seconds > 0)
        std::snprintf(ratio, sizeof ratio, "%.3f", f.reference_seconds / exhaustive_seconds);
      std::printf("%-18s %8u %10.3f %14lld %16llu %14s %10.6f %12.3f %12s\n", a, q, f.call_seconds,
                  static_cast<long long>(f.cpu_fuel), static_cast<unsigned long long>(f.gpu_fuel),
                  peak, gap, f.reference_seconds, ratio);
      std::fflush(stdout);
    }
  }
  std::printf(
      "device peak: the device's used memory, instance included, "
      "sampled every 0.5 ms\n"
      "ref/exh: the exact reference's time over exhaustive_search's "
      "call time\n");
  return 0;
}
