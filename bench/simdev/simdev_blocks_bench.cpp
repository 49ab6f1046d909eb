// Cooperative blocks on the simulated device, measured side by side in one run:
//  - the cost of one context switch (the hand-written switch the modules use, ucontext's
//    swapcontext, and Boost.Context's fiber when it is installed);
//  - barrier and shuffle rounds inside kernels (per thread and operation, per host thread);
//  - the 16 x 16 tiled SGEMM (1024^3) against the same product in a plain loop (one output per
//    thread, no shared memory) on the same threads;
//  - barrier-free kernels through the current trampoline against the old one (target ratio
//    <= 1.05).
// Times are the best of several alternating runs. `simdev_blocks_bench direct <kernel>` runs one
// kernel's blocks on the calling thread without the driver, for instruction counts
// (bench/simdev/callgrind_blocks.sh).
#include <dlfcn.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(NUVO_BENCH_BOOST_CONTEXT)
#include <boost/context/fiber.hpp>
#endif

#include "nuvo/kernel_abi.h"
#include "nuvo/sim_fiber.h"
#include "ombrix/driver/sys/types.hpp"
#include "simdev/control.h"

using namespace ombrix::driver::sys;
extern "C" {
// Expands the driver's function list into prototypes; the macro is undefined right after, which
// frees the name again.
#define OMBRIX_FN(ret, name, params, args, index) ret name params;
#include "ombrix_lists/driver/functions.inc"
#undef OMBRIX_FN
}

namespace {

using Clock = std::chrono::steady_clock;

void check(CUresult r, const char* what) {
  if (r != 0) {
    std::fprintf(stderr, "%s failed: %u\n", what, static_cast<unsigned>(r));
    std::exit(1);
  }
}

// ---- context switches ----
constexpr long kSwitchRounds = 2000000;
// Saved stack pointers of the two sides. A switch stores the running side's pointer through its
// first argument and resumes the side given by the second, so each side must save into its own
// variable.
void* g_main_sp = nullptr;
void* g_other_sp = nullptr;

// Never returns: it hands control straight back whenever it is resumed, and is simply left
// suspended once the measuring loop ends.
void ping(void*, void*) {
  for (;;) nuvo_sim_fiber_switch(&g_other_sp, g_main_sp, nullptr);
}

double handwritten_switch_ns() {
  static unsigned char* stack = static_cast<unsigned char*>(
      mmap(nullptr, 1 << 16, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  // make gets the end of the mapping because the stack grows downwards. The mapping has to outlive
  // the loop, as the suspended ping still has its frame there.
  g_other_sp = nuvo::sim::fiber::make(stack + (1 << 16), &ping, nullptr);
  auto t0 = Clock::now();
  for (long i = 0; i < kSwitchRounds; ++i) nuvo_sim_fiber_switch(&g_main_sp, g_other_sp, nullptr);
  // One round is two switches, there and back, hence the factor 2: 2,000,000 rounds taking 20 ms
  // give 5 ns per switch.
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / (2.0 * kSwitchRounds);
}

ucontext_t g_uc_main, g_uc_other;
void uc_ping() {
  for (;;) swapcontext(&g_uc_other, &g_uc_main);
}

double ucontext_switch_ns() {
  static std::vector<unsigned char> stack(1 << 16);
  // getcontext has to fill the structure before makecontext changes it. The null uc_link would end
  // the thread if uc_ping returned, which its endless loop rules out.
  getcontext(&g_uc_other);
  g_uc_other.uc_stack.ss_sp = stack.data();
  g_uc_other.uc_stack.ss_size = stack.size();
  g_uc_other.uc_link = nullptr;
  makecontext(&g_uc_other, &uc_ping, 0);
  auto t0 = Clock::now();
  for (long i = 0; i < kSwitchRounds; ++i) swapcontext(&g_uc_main, &g_uc_other);
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / (2.0 * kSwitchRounds);
}

#if defined(NUVO_BENCH_BOOST_CONTEXT)
double boost_switch_ns() {
  namespace ctx = boost::context;
  // Resuming consumes a fiber object and yields a new one for the side that was just suspended, so
  // both loops assign the result back before the next resume. When f goes out of scope, after the
  // time is computed, Boost unwinds the lambda's stack.
  ctx::fiber f{[](ctx::fiber&& back) {
    for (;;) back = std::move(back).resume();
    return std::move(back);
  }};
  auto t0 = Clock::now();
  for (long i = 0; i < kSwitchRounds; ++i) f = std::move(f).resume();
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / (2.0 * kSwitchRounds);
}
#endif

// ---- kernels through the driver ----
CUmodule g_mod = nullptr;

CUfunction fn(const char* name) {
  CUfunction f = nullptr;
  check(cuModuleGetFunction(&f, g_mod, name), name);
  return f;
}

// Wall time of one launch up to the end of its work. A kernel looked up with fn in the argument
// list is resolved before the clock starts, so the lookup is not counted.
double run_s(CUfunction f, unsigned gx, unsigned gy, unsigned bx, unsigned by, void** params) {
  auto t0 = Clock::now();
  check(cuLaunchKernel(f, gx, gy, 1, bx, by, 1, 0, nullptr, params, nullptr), "launch");
  check(cuCtxSynchronize(), "sync");
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

CUdeviceptr alloc_floats(size_t n, float v) {
  CUdeviceptr p = 0;
  check(cuMemAlloc_v2(&p, n * 4), "alloc");
  // The fill takes a 32-bit pattern and a count of words, not bytes, so the float's bits are
  // copied unchanged into an integer.
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  check(cuMemsetD32_v2(p, bits, n), "memset");
  return p;
}

// Best times of two launches run alternately `reps` times (each first in every other round).
struct Pair {
  // Far larger than a real run, so the first measurement replaces it.
  double a = 1e30, b = 1e30;
};
template <class A, class B>
Pair best_of(int reps, A a, B b) {
  Pair p;
  for (int r = 0; r < reps; ++r) {
    // Swapping the order evens out drift such as warming caches or changing clock speed: three
    // rounds run a b, b a, a b. Taking the minimum drops runs slowed by other load.
    if (r % 2) {
      p.b = std::min(p.b, b());
      p.a = std::min(p.a, a());
    } else {
      p.a = std::min(p.a, a());
      p.b = std::min(p.b, b());
    }
  }
  return p;
}

// ---- direct runs for instruction counts ----
__attribute__((noinline)) void run_direct(const nuvo_sim_kernel_info* info, void* const* params,
                                          const nuvo_sim_launch* l, uint64_t blocks) {
  // The range 0 to blocks spans the whole grid, so one call runs the complete kernel on this
  // thread. Staying out of line gives the call a frame of its own in a profile, apart from the
  // buffer set-up.
  info->entry(params, l, 0, blocks);
}

int direct(const char* kernel) {
  const char* path = std::getenv("SIMDEV_BLOCK_BENCH_MODULE");
  // An empty variable counts as unset. RTLD_NOW binds the module's symbols during loading, which
  // keeps that work out of the kernel run.
  void* m = dlopen(path && *path ? path : SIMDEV_BLOCK_BENCH_MODULE, RTLD_NOW);
  if (!m) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  std::string sym = std::string(NUVO_SIM_KERNEL_PREFIX) + kernel;
  auto* info = static_cast<const nuvo_sim_kernel_info*>(dlsym(m, sym.c_str()));
  if (!info) {
    std::fprintf(stderr, "no kernel %s\n", kernel);
    return 1;
  }
  std::string k = kernel;
  nuvo_sim_launch l{};
  // A prefix match, so scale_add and scale_add_legacy get the same arguments. n makes 16384 whole
  // blocks of 256, with no short one at the end.
  if (k.rfind("scale_add", 0) == 0) {
    unsigned long long n = 1 << 22;
    std::vector<float> x(n, 1.0f), y(n, 2.0f);
    float a = 1.5f;
    float* px = x.data();
    float* py = y.data();
    void* params[] = {&a, &px, &py, &n};
    l = {{static_cast<uint32_t>(n / 256), 1, 1}, {256, 1, 1}, 0};
    const int reps = std::getenv("SIMDEV_DIRECT_REPS") ? std::atoi(std::getenv("SIMDEV_DIRECT_REPS")) : 1;
    auto t0 = Clock::now();
    for (int r = 0; r < reps; ++r) run_direct(info, params, &l, n / 256);
    if (reps > 1)
      std::printf("%s: %.3f ms per run\n", kernel,
                  std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / reps);
  } else if (k.rfind("sgemm", 0) == 0) {
    int s = 256;
    std::vector<float> a(s * s, 1.0f), b(s * s, 2.0f), c(s * s);
    float *pa = a.data(), *pb = b.data(), *pc = c.data();
    void* params[] = {&pa, &pb, &pc, &s, &s, &s};
    // 16 x 16 blocks of 16 x 16 threads give one thread per element of the 256 x 256 result.
    l = {{16, 16, 1}, {16, 16, 1}, 0};
    run_direct(info, params, &l, 256);
  } else if (k == "barrier_rounds" || k == "shuffle_rounds") {
    int rounds = 100;
    std::vector<int> out(64 * 256);
    int* po = out.data();
    void* params[] = {&rounds, &po};
    l = {{64, 1, 1}, {256, 1, 1}, 0};
    run_direct(info, params, &l, 64);
  } else {
    std::fprintf(stderr, "direct runs know scale_add*, sgemm*, barrier_rounds, shuffle_rounds\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Leaves before cuInit, so a direct run makes no driver calls.
  if (argc == 3 && std::strcmp(argv[1], "direct") == 0) return direct(argv[2]);
  const bool only_elementwise = argc == 2 && std::strcmp(argv[1], "elementwise") == 0;

  if (!only_elementwise) {
  std::printf("context switch (ns, one direction):\n");
  std::printf("  hand-written switch   %6.2f\n", handwritten_switch_ns());
  std::printf("  ucontext swapcontext  %6.2f\n", ucontext_switch_ns());
#if defined(NUVO_BENCH_BOOST_CONTEXT)
  std::printf("  Boost.Context fiber   %6.2f\n", boost_switch_ns());
#else
  std::printf("  Boost.Context fiber   (not installed)\n");
#endif
  }

  check(cuInit(0), "cuInit");
  CUcontext ctx = nullptr;
  check(cuDevicePrimaryCtxRetain(&ctx, 0), "retain");
  check(cuCtxSetCurrent(ctx), "set current");
  check(cuModuleLoad(&g_mod, SIMDEV_BLOCK_BENCH_MODULE), "module");
  const unsigned threads = simdev_pool_threads();
  std::printf("\npool threads: %u\n", threads);

  if (!only_elementwise) {
    const unsigned blocks = 4 * threads, block = 256;
    int rounds = 200;
    CUdeviceptr out = alloc_floats(size_t{blocks} * block, 0);
    void* params[] = {&rounds, &out};
    Pair p = best_of(
        3, [&] { return run_s(fn("barrier_rounds"), blocks, 1, block, 1, params); },
        [&] { return run_s(fn("shuffle_rounds"), blocks, 1, block, 1, params); });
    // Wall time multiplied by the pool threads is host-thread time, which is then shared among the
    // operations; the formula counts two barriers but one shuffle per round. With 8 pool threads
    // there are 32 blocks and 1,638,400 thread rounds, so 10 ms means about 24.4 ns per barrier or
    // 48.8 ns per shuffle.
    const double ops = static_cast<double>(blocks) * block * rounds;
    std::printf("__syncthreads, 256-thread blocks: %.1f ns per thread and barrier (host thread)\n",
                p.a * threads / (2 * ops) * 1e9);
    std::printf("__shfl_xor_sync, full warps:      %.1f ns per thread and shuffle (host thread)\n",
                p.b * threads / ops * 1e9);
    cuMemFree_v2(out);
  }
  if (!only_elementwise) {
    int s = 1024;
    if (const char* v = std::getenv("SIMDEV_BENCH_GEMM")) s = std::atoi(v);
    CUdeviceptr a = alloc_floats(size_t(s) * s, 1.0f), b = alloc_floats(size_t(s) * s, 0.5f),
                c = alloc_floats(size_t(s) * s, 0);
    void* params[] = {&a, &b, &c, &s, &s, &s};
    // Rounds up to whole blocks: 1024 gives 64 per side, while 1000 gives 63, or 1008 threads per
    // side.
    unsigned g = static_cast<unsigned>((s + 15) / 16);
    Pair p = best_of(
        3, [&] { return run_s(fn("sgemm_tiled"), g, g, 16, 16, params); },
        [&] { return run_s(fn("sgemm_plain"), g, g, 16, 16, params); });
    std::printf("SGEMM %d^3: tiled (shared tiles, barriers) %.3f s, plain loop %.3f s, "
                "tiled / plain %.2f\n",
                s, p.a, p.b, p.a / p.b);
    cuMemFree_v2(a);
    cuMemFree_v2(b);
    cuMemFree_v2(c);
  }
  {
    unsigned long long n = 30000000;
    // The 1024 spare floats leave room to shift y, so SIMDEV_BENCH_OFFSET must not exceed 1024.
    // The unshifted y is kept because freeing needs the address that was allocated.
    CUdeviceptr x = alloc_floats(n + 1024, 1.0f), y = alloc_floats(n + 1024, 0);
    float a = 1.0001f;
    // Device allocations this large are 2 MiB-aligned; SIMDEV_BENCH_OFFSET (floats) moves y
    // against x, to tell the trampolines apart from address aliasing between the two streams.
    CUdeviceptr y_at = y;
    if (const char* v = std::getenv("SIMDEV_BENCH_OFFSET")) y_at += 4 * std::strtoull(v, nullptr, 10);
    void* params[] = {&a, &x, &y_at, &n};
    unsigned g = static_cast<unsigned>((n + 255) / 256);
    Pair p = best_of(
        9, [&] { return run_s(fn("scale_add"), g, 1, 256, 1, params); },
        [&] { return run_s(fn("scale_add_legacy"), g, 1, 256, 1, params); });
    std::printf("barrier-free element-wise (%llu floats): current %.2f ms, old %.2f ms, "
                "ratio %.3f (target <= 1.05)\n",
                n, p.a * 1e3, p.b * 1e3, p.a / p.b);
    cuMemFree_v2(x);
    cuMemFree_v2(y);
  }
  if (!only_elementwise) {
    int s = 512;
    CUdeviceptr a = alloc_floats(size_t(s) * s, 1.0f), b = alloc_floats(size_t(s) * s, 0.5f),
                c = alloc_floats(size_t(s) * s, 0);
    void* params[] = {&a, &b, &c, &s, &s, &s};
    unsigned g = static_cast<unsigned>((s + 15) / 16);
    Pair p = best_of(
        5, [&] { return run_s(fn("sgemm_plain"), g, g, 16, 16, params); },
        [&] { return run_s(fn("sgemm_plain_legacy"), g, g, 16, 16, params); });
    std::printf("barrier-free plain SGEMM %d^3: current %.2f ms, old %.2f ms, ratio %.3f "
                "(target <= 1.05)\n",
                s, p.a * 1e3, p.b * 1e3, p.a / p.b);
    cuMemFree_v2(a);
    cuMemFree_v2(b);
    cuMemFree_v2(c);
  }
  cuModuleUnload(g_mod);
  return 0;
}
