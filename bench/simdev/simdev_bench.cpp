// Element-wise kernel on the simulated device against the same loop written plainly and run on
// the same thread pool (simdev_parallel_for, same chunking by 256-element blocks), and the
// launch overhead of an empty kernel (launch plus stream synchronisation).
//
// SIMDEV_BENCH_N sets the element count (default 10^8 floats; use a smaller value when memory
// is tight). The ratio printed at the end is simulated time / plain time (target <= 1.2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ombrix/driver/sys/types.hpp"
#include "simdev/control.h"

using namespace ombrix::driver::sys;
extern "C" {
// The list names each driver function through OMBRIX_FN, and this definition turns an entry into a
// prototype; params brings its own parentheses, while args and index go unused. Being inside
// extern "C" keeps the names unmangled.
#define OMBRIX_FN(ret, name, params, args, index) ret name params;
#include "ombrix_lists/driver/functions.inc"
#undef OMBRIX_FN
}

namespace {

constexpr unsigned kBlock = 256;
size_t g_n = 100000000;
CUdeviceptr g_x = 0, g_y = 0;
CUfunction g_scale = nullptr, g_nothing = nullptr;
// Mean times per iteration, left here by the benchmarks for main to print. The library may call a
// benchmark several times while it settles the iteration count, and a later call overwrites the
// value, so the last one counts. Zero means that nothing was measured.
double g_sim_s = 0, g_plain_s = 0, g_launch_us = 0;

void check(CUresult r, const char* what) {
  if (r != 0) {
    std::fprintf(stderr, "%s failed: %u\n", what, static_cast<unsigned>(r));
    std::exit(1);
  }
}

struct PlainJob {
  float a;
  const float* x;
  float* y;
  size_t n;
};

void plain_blocks(void* ctx, uint64_t b0, uint64_t b1) {
  auto* j = static_cast<PlainJob*>(ctx);
  // The last block may be short, so the end is cut at n: with n = 1000 there are four blocks, and
  // block 3 covers 768 to 999 instead of running on to 1023.
  size_t end = std::min(j->n, static_cast<size_t>(b1) * kBlock);
  for (size_t i = static_cast<size_t>(b0) * kBlock; i < end; ++i) j->y[i] = j->a * j->x[i] + j->y[i];
}

void BM_SimulatedKernel(benchmark::State& state) {
  float a = 1.0001f;
  unsigned long long n = g_n;
  // The entries are the addresses of the arguments, in the kernel's parameter order.
  void* params[] = {&a, &g_x, &g_y, &n};
  unsigned grid = static_cast<unsigned>((g_n + kBlock - 1) / kBlock);
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    check(cuLaunchKernel(g_scale, grid, 1, 1, kBlock, 1, 1, 0, nullptr, params, nullptr), "launch");
    // A launch may return before the kernel has finished, so the wait belongs inside the timed
    // span.
    check(cuStreamSynchronize(nullptr), "sync");
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  g_sim_s = total / static_cast<double>(state.iterations());
  // 12 bytes per element: x read, y read and y written, four bytes each.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_n * 12));
}

void BM_PlainLoop(benchmark::State& state) {
  // The device addresses are used directly as host pointers, which works only because the
  // simulated device keeps its memory in this process. Both loops therefore run over the same two
  // buffers.
  PlainJob job{1.0001f, reinterpret_cast<const float*>(g_x), reinterpret_cast<float*>(g_y), g_n};
  uint64_t blocks = (g_n + kBlock - 1) / kBlock;
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    simdev_parallel_for(blocks, plain_blocks, &job);
    benchmark::ClobberMemory();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  g_plain_s = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_n * 12));
}

void BM_EmptyKernelLaunch(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    check(cuLaunchKernel(g_nothing, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr), "launch");
    check(cuStreamSynchronize(nullptr), "sync");
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  g_launch_us = total / static_cast<double>(state.iterations()) * 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* v = std::getenv("SIMDEV_BENCH_N")) g_n = std::strtoull(v, nullptr, 10);
  check(cuInit(0), "cuInit");
  CUcontext ctx = nullptr;
  check(cuDevicePrimaryCtxRetain(&ctx, 0), "retain");
  check(cuCtxSetCurrent(ctx), "set current");
  CUmodule mod = nullptr;
  check(cuModuleLoad(&mod, SIMDEV_BENCH_MODULE), "module");
  check(cuModuleGetFunction(&g_scale, mod, "scale_add"), "scale_add");
  check(cuModuleGetFunction(&g_nothing, mod, "nothing"), "nothing");
  check(cuMemAlloc_v2(&g_x, g_n * 4), "alloc x");
  check(cuMemAlloc_v2(&g_y, g_n * 4), "alloc y");
  check(cuMemsetD32_v2(g_x, 0x3f800000u, g_n), "memset x");
  check(cuMemsetD32_v2(g_y, 0, g_n), "memset y");

  // Real time is used because the work runs on pool threads, which the main thread's CPU time
  // would miss.
  benchmark::RegisterBenchmark("simdev/elementwise_kernel", BM_SimulatedKernel)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
  benchmark::RegisterBenchmark("simdev/plain_loop_same_threads", BM_PlainLoop)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
  benchmark::RegisterBenchmark("simdev/empty_kernel_launch", BM_EmptyKernelLaunch)
      ->Unit(benchmark::kMicrosecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\nelements: %zu, pool threads: %u\n", g_n, simdev_pool_threads());
  // A benchmark left out by a filter flag leaves its time at zero, so the ratio needs both.
  if (g_plain_s > 0 && g_sim_s > 0)
    std::printf("simulated / plain time ratio: %.3f (target <= 1.2)\n", g_sim_s / g_plain_s);
  if (g_launch_us > 0) std::printf("empty kernel launch + sync: %.2f us\n", g_launch_us);
  cuMemFree_v2(g_x);
  cuMemFree_v2(g_y);
  cuModuleUnload(mod);
  return 0;
}
