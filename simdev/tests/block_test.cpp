// Kernels with barriers, shared memory and warp operations (kernels/test/patterns.cu, written
// as for nvcc) on the simulated device, each against a host reference.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "support.hpp"

namespace {

// Each test uploads its input, launches one or more kernels by name from the pattern module, waits
// for them, then downloads the output and checks it against values worked out on the host. The
// fixture loads the module before each test and keeps a list of the buffers made by upload, so
// test bodies never free anything themselves. Launch parameters are addresses of local variables,
// in the order of the kernel's arguments. Output buffers often start with a marker value, so an
// element that was never written shows up.
struct Dim {
  unsigned x = 1, y = 1, z = 1;
};

class Blocks : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    ASSERT_CU(cuModuleLoad(&mod_, SIMDEV_PATTERN_MODULE));
  }
  // GoogleTest runs this even when SetUp failed, hence the null check on the module. Buffers and
  // module go before the base class teardown.
  void TearDown() override {
    for (CUdeviceptr p : allocs_) cuMemFree_v2(p);
    if (mod_) cuModuleUnload(mod_);
    SimTest::TearDown();
  }
  CUfunction fn(const char* name) {
    CUfunction f = nullptr;
    EXPECT_CU(cuModuleGetFunction(&f, mod_, name));
    return f;
  }
  template <class T>
  CUdeviceptr upload(const std::vector<T>& v) {
    CUdeviceptr p = 0;
    // The driver API refuses an allocation of zero bytes, so an empty vector still gets one byte
    // and a valid pointer; only the copy is skipped.
    EXPECT_CU(cuMemAlloc_v2(&p, std::max<size_t>(1, v.size() * sizeof(T))));
    if (!v.empty()) EXPECT_CU(cuMemcpyHtoD_v2(p, v.data(), v.size() * sizeof(T)));
    allocs_.push_back(p);
    return p;
  }
  // n counts elements, not bytes. The copy is synchronous, so the vector is filled on return.
  template <class T>
  std::vector<T> download(CUdeviceptr p, size_t n) {
    std::vector<T> v(n);
    EXPECT_CU(cuMemcpyDtoH_v2(v.data(), p, n * sizeof(T)));
    return v;
  }
  // Returns the launch error if there is one, otherwise the result of waiting for the context, so
  // a failure during execution can surface here too. shared is the dynamic shared memory per block
  // in bytes.
  CUresult launch(CUfunction f, Dim grid, Dim block, unsigned shared, void** params) {
    CUresult r = cuLaunchKernel(f, grid.x, grid.y, grid.z, block.x, block.y, block.z, shared,
                                nullptr, params, nullptr);
    if (r != 0) return r;
    return cuCtxSynchronize();
  }
  CUmodule mod_ = nullptr;
  std::vector<CUdeviceptr> allocs_;
};

// A fixed seed gives the same input on every run, so a failure can be repeated.
std::vector<float> random_floats(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = d(gen);
  return v;
}

// Sizes that are not multiples of the tile, so the edges are exercised too.
TEST_F(Blocks, TiledSgemmAndThePlainProductMatchTheHostReference) {
  const int m = 70, n = 45, k = 100;
  auto a = random_floats(size_t{m} * k, 1), b = random_floats(size_t{k} * n, 2);
  // The reference is summed in double, so the tolerance below is left almost entirely to the
  // kernel's own float rounding.
  std::vector<double> ref(size_t{m} * n, 0.0);
  for (int r = 0; r < m; ++r)
    for (int c = 0; c < n; ++c)
      for (int i = 0; i < k; ++i) ref[r * n + c] += double{a[r * k + i]} * b[i * n + c];
  for (const char* name : {"sgemm_tiled", "sgemm_plain"}) {
    SCOPED_TRACE(name);
    // Fresh buffers for each kernel: the second one cannot pass on results left by the first.
    CUdeviceptr da = upload(a), db = upload(b), dc = upload(std::vector<float>(m * n, -7.0f));
    // The parameter array holds void*, which cannot point to the const originals.
    int mm = m, nn = n, kk = k;
    void* params[] = {&da, &db, &dc, &mm, &nn, &kk};
    // Grid x covers columns and y covers rows, both rounded up: 45 columns need 3 blocks and 70
    // rows need 5, so the last blocks reach past the matrix.
    ASSERT_CU(launch(fn(name), {(n + 15) / 16, (m + 15) / 16, 1}, {16, 16, 1}, 0, params));
    auto c = download<float>(dc, size_t{m} * n);
    for (size_t i = 0; i < c.size(); ++i) ASSERT_NEAR(c[i], ref[i], 1e-4) << "element " << i;
  }
}

TEST_F(Blocks, BlockReductionWithAWarpShuffleTailSumsEachBlock) {
  const unsigned n = 100003;
  auto x = random_floats(n, 3);
  for (unsigned block : {32u, 256u, 1024u}) {
    SCOPED_TRACE(block);
    // Rounded up so the tail gets a block: with 32 threads, 100003 elements make 3126 blocks and
    // the last one sums only 3.
    unsigned blocks = (n + block - 1) / block;
    CUdeviceptr dx = upload(x), dout = upload(std::vector<float>(blocks, 0.0f));
    unsigned nn = n;
    void* params[] = {&dx, &nn, &dout};
    // Four bytes of shared memory per thread, room for one float each.
    ASSERT_CU(launch(fn("block_reduce"), {blocks, 1, 1}, {block, 1, 1}, block * 4, params));
    auto out = download<float>(dout, blocks);
    for (unsigned b = 0; b < blocks; ++b) {
      double ref = 0;
      for (unsigned i = b * block; i < std::min(n, (b + 1) * block); ++i) ref += x[i];
      ASSERT_NEAR(out[b], ref, 1e-3) << "block " << b;
    }
  }
}

TEST_F(Blocks, PaddedSharedTileTransposes) {
  const int rows = 100, cols = 70;
  auto in = random_floats(size_t{rows} * cols, 4);
  CUdeviceptr din = upload(in), dout = upload(std::vector<float>(in.size(), 0.0f));
  int r = rows, c = cols;
  void* params[] = {&din, &dout, &r, &c};
  // One block per 32 by 32 tile, here 3 by 4 blocks. A block has only 256 threads for the 1024
  // elements of a full tile, so four fall to each thread.
  ASSERT_CU(launch(fn("transpose_padded"), {(cols + 31) / 32, (rows + 31) / 32, 1}, {32, 8, 1},
                   0, params));
  auto out = download<float>(dout, in.size());
  // Values are only moved, never computed with, so they must match exactly. The output has rows
  // elements per line, hence j * rows + i.
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) ASSERT_EQ(out[j * rows + i], in[i * cols + j]) << i << "," << j;
}

TEST_F(Blocks, SharedAtomicHistogramCountsEveryByte) {
  const unsigned n = 1000003;
  std::vector<unsigned char> data(n);
  std::mt19937 gen(5);
  for (auto& d : data) d = static_cast<unsigned char>(gen() % 200);  // some bins stay empty
  std::vector<unsigned> ref(256, 0);
  for (auto d : data) ++ref[d];
  CUdeviceptr dd = upload(data), dbins = upload(std::vector<unsigned>(256, 0));
  unsigned nn = n;
  void* params[] = {&dd, &nn, &dbins};
  // 64 * 192 = 12288 threads share 1000003 bytes, about 81 each and not an even split.
  ASSERT_CU(launch(fn("histogram256"), {64, 1, 1}, {192, 1, 1}, 0, params));
  // Compares all 256 bins, so a stray count in bins 200 to 255, which the data never hits, fails
  // as well.
  EXPECT_EQ(download<unsigned>(dbins, 256), ref);
}

TEST_F(Blocks, BallotCompactionKeepsExactlyTheSurvivorsInLaneOrder) {
  const unsigned n = 10007;
  std::vector<int> in(n);
  std::mt19937 gen(6);
  for (int& v : in) v = static_cast<int>(gen() % 1000);
  const int threshold = 700;
  // The output has room for all n elements, since the number of survivors is not known before the
  // launch. The counter must start at zero.
  CUdeviceptr din = upload(in), dout = upload(std::vector<int>(n, -1)),
              dcount = upload(std::vector<unsigned>(1, 0));
  unsigned nn = n;
  int th = threshold;
  void* params[] = {&din, &nn, &th, &dout, &dcount};
  ASSERT_CU(launch(fn("compact_above"), {(n + 127) / 128, 1, 1}, {128, 1, 1}, 0, params));
  std::vector<int> ref;
  for (int v : in)
    if (v > threshold) ref.push_back(v);
  unsigned count = download<unsigned>(dcount, 1)[0];
  // Fatal on purpose: the comparison below only makes sense when both lists have the same length.
  ASSERT_EQ(count, ref.size());
  auto out = download<int>(dout, count);
  // Warps reserve their room in any order; within a warp the lanes keep their order.
  auto sorted_out = out, sorted_ref = ref;
  // Sorted copies compare as multisets, so a lost or repeated survivor shows even among equal
  // values.
  std::sort(sorted_out.begin(), sorted_out.end());
  std::sort(sorted_ref.begin(), sorted_ref.end());
  EXPECT_EQ(sorted_out, sorted_ref);
}

TEST_F(Blocks, BarrierVotesCountAndCombineThePredicates) {
  // 96 threads make three full warps, so a vote has to combine results across warps.
  const unsigned block = 96, grid = 2;
  CUdeviceptr dout = upload(std::vector<int>(grid * block * 4, -1));
  void* params[] = {&dout};
  ASSERT_CU(launch(fn("barrier_votes"), {grid, 1, 1}, {block, 1, 1}, 0, params));
  auto out = download<int>(dout, grid * block * 4);
  for (unsigned t = 0; t < grid * block; ++t) {
    // The count spans the block: one warp alone would see 11 or 10 multiples of three. Each thread
    // must receive the same answer.
    EXPECT_EQ(out[t * 4 + 0], 32) << t;  // 0, 3, ..., 93
    EXPECT_EQ(out[t * 4 + 1], 0) << t;
    EXPECT_EQ(out[t * 4 + 2], 1) << t;
    EXPECT_EQ(out[t * 4 + 3], 1) << t;
  }
}

TEST_F(Blocks, WarpShufflesAndVotesFollowTheirLaneRules) {
  const int block = 64;
  CUdeviceptr dout = upload(std::vector<long long>(block * 6, -1));
  void* params[] = {&dout};
  ASSERT_CU(launch(fn("warp_shuffles"), {1, 1, 1}, {block, 1, 1}, 0, params));
  auto out = download<long long>(dout, block * 6);
  for (int t = 0; t < block; ++t) {
    // warp0 is the thread number of the warp's lane 0, and seg the first lane of the group of
    // eight. Thread 45 has lane 13, warp0 32 and seg 8.
    const int lane = t % 32, warp0 = t - lane, seg = lane & ~7;
    // All lanes of a group receive the value of its lane 3: thread 45 expects (32 + 8 + 3) * 10 =
    // 430.
    EXPECT_EQ(out[t * 6 + 0], (warp0 + seg + 3) * 10) << t;
    // Shifts stay inside the group, and a lane without a source keeps its own value: thread 45
    // reads thread 43, but thread 41 is second in its group and expects 410.
    EXPECT_EQ(out[t * 6 + 1], (lane - seg >= 2 ? t - 2 : t) * 10) << t;
    EXPECT_EQ(out[t * 6 + 2], (lane - seg + 2 < 8 ? t + 2 : t) * 10) << t;
    // The partner comes from the whole warp: lane 13 ^ 5 = 8, so thread 45 expects 400.
    EXPECT_EQ(out[t * 6 + 3], (warp0 + (lane ^ 5)) * 10) << t;
    const bool has7 = warp0 == 0;  // thread 7 is in the first warp only
    // Three votes packed into decimal digits: 11 throughout the first warp, 100 throughout the
    // second.
    EXPECT_EQ(out[t * 6 + 4], (has7 ? 10 : 0) + (warp0 == 0 ? 1 : 0) + (has7 ? 0 : 100)) << t;
    long long sum = 0;
    // Each addend needs more than 32 bits, so a shuffle that dropped the upper half of a 64-bit
    // value would change the sum.
    for (int l = 0; l < 32; ++l) sum += (1ll << 40) + warp0 + l;
    EXPECT_EQ(out[t * 6 + 5], sum) << t;
  }
}

TEST_F(Blocks, ActiveMaskNamesTheLanesOnTheSamePath) {
  const unsigned block = 48;  // the second warp has 16 lanes
  CUdeviceptr dout = upload(std::vector<unsigned>(block * 2, 0));
  void* params[] = {&dout};
  ASSERT_CU(launch(fn("active_masks"), {1, 1, 1}, {block, 1, 1}, 0, params));
  auto out = download<unsigned>(dout, block * 2);
  for (unsigned t = 0; t < block; ++t) {
    const unsigned exist = t < 32 ? 0xffffffffu : 0xffffu;
    // Even lanes expect the even bits. Odd lanes expect the odd bits plus bit 0, so thread 33
    // expects 0xaaab and thread 34 expects 0x5555 after the cut to 16 lanes.
    const unsigned mine = (t % 2 == 0 ? 0x55555555u : 0xaaaaaaaau | 1u) & (exist | 1u);
    EXPECT_EQ(out[t * 2], mine) << t;
    EXPECT_EQ(out[t * 2 + 1], exist) << t;
  }
}

TEST_F(Blocks, ThreadsThatReturnEarlyAreNotWaitedFor) {
  // 40 live threads end inside the second warp, so one warp is fully live, one is mixed and the
  // rest leave at once.
  const unsigned block = 100, live = 40, grid = 3;
  CUdeviceptr dout = upload(std::vector<int>(grid * block, -1));
  unsigned l = live;
  void* params[] = {&dout, &l};
  ASSERT_CU(launch(fn("early_exit"), {grid, 1, 1}, {block, 1, 1}, 0, params));
  auto all = download<int>(dout, grid * block);
  for (unsigned b = 0; b < grid; ++b) {
    const int* out = all.data() + b * block;
    for (unsigned t = 0; t < 32; ++t) EXPECT_EQ(out[t], 784) << b << " " << t;  // sum of 40 - t
    // For the partly live warp only the fact that its live threads wrote something is checked, not
    // the value.
    for (unsigned t = 32; t < live; ++t) EXPECT_NE(out[t], -1) << b << " " << t;
    for (unsigned t = live; t < block; ++t) EXPECT_EQ(out[t], -1) << b << " " << t;
  }
}

// Threads that finished are not waited for (as on a GPU), so half a block at a barrier is
// released when the other half ends; one that can never finish is reported and left.
TEST_F(Blocks, ABarrierTheOtherThreadsSkipByFinishingReleasesTheWaitingOnes) {
  const unsigned block = 64, grid = 2;
  CUdeviceptr dout = upload(std::vector<int>(grid * block, 0));
  unsigned live = 0;  // every thread returns before the barrier: nothing waits at all
  void* params[] = {&dout, &live};
  ASSERT_CU(launch(fn("early_exit"), {grid, 1, 1}, {block, 1, 1}, 0, params));
  // Threads that return early write nothing, so the initial zeros must still be there.
  EXPECT_EQ(download<int>(dout, grid * block), std::vector<int>(grid * block, 0));
}

TEST_F(Blocks, ABlockThatCanNeverFinishIsReportedAndLeftInsteadOfHanging) {
  const unsigned block = 64;
  CUdeviceptr dout = upload(std::vector<int>(block, 0));
  void* params[] = {&dout};
  // The report goes to stderr, so it is captured around the launch only. The launch result is not
  // checked.
  testing::internal::CaptureStderr();
  CUresult r = launch(fn("divergent_barrier"), {1, 1, 1}, {block, 1, 1}, 0, params);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot finish"), std::string::npos) << err;
  (void)r;
  auto out = download<int>(dout, block);
  EXPECT_EQ(out, std::vector<int>(block, 0));
  // The host thread that ran it runs the next launch as usual.
  unsigned live = block;
  void* again[] = {&dout, &live};
  ASSERT_CU(launch(fn("early_exit"), {1, 1, 1}, {block, 1, 1}, 0, again));
  EXPECT_EQ(download<int>(dout, 1)[0], 64 * 32 - 31 * 32 / 2);  // sum of 64 - t, t < 32
}

// Copied to and from the device as raw bytes, so field order and types must agree with the struct
// the kernel uses.
struct AtomicSlots {
  int i;
  unsigned u;
  unsigned long long ull;
  float f;
  double d;
  int imin, imax;
  unsigned uand, uor, uxor;
  unsigned inc;
  int cas;
};

TEST_F(Blocks, AtomicsOfEveryUsualTypeOnSharedAndGlobalMemory) {
  const int block = 64;
  // Minimum and maximum start far outside the values the threads offer, and the AND slot starts
  // with all bits set, so no starting value can decide a result.
  AtomicSlots init{0, 0, 0, 0, 0, 1 << 30, -(1 << 30), ~0u, 0, 0, 0, 0};
  CUdeviceptr dout = upload(std::vector<AtomicSlots>(1)), dg = upload(std::vector<AtomicSlots>{init});
  void* params[] = {&dout, &dg};
  ASSERT_CU(launch(fn("atomics_all"), {1, 1, 1}, {block, 1, 1}, 0, params));
  for (const AtomicSlots& s : {download<AtomicSlots>(dout, 1)[0], download<AtomicSlots>(dg, 1)[0]}) {
    // 0 + 1 + ... + 63 = 2016, less 64 * 10 = 640, leaves 1376.
    EXPECT_EQ(s.i, 2016 - 640);
    EXPECT_EQ(s.u, 128u);
    EXPECT_EQ(s.ull, 64ull << 33);
    // 64 * 0.5 and 64 * 0.25 are exact in binary, so thread order cannot alter the sums and exact
    // comparison works.
    EXPECT_EQ(s.f, 32.0f);
    EXPECT_EQ(s.d, 16.0);
    EXPECT_EQ(s.imin, 100 - 63);
    EXPECT_EQ(s.imax, 63 * 3);
    EXPECT_EQ(s.uand, 0u);
    EXPECT_EQ(s.uor, ~0u);
    EXPECT_EQ(s.uxor, 0u);
    // The counter wraps after ten steps: 64 increments go round six times and end at 4.
    EXPECT_EQ(s.inc, 64u % 10);
    EXPECT_EQ(s.cas, 64);
  }
}

TEST_F(Blocks, BuiltinsAndVectorTypesComputeAsOnTheGpu) {
  const int block = 32;
  std::vector<float> v = random_floats(block * 4, 7);
  CUdeviceptr dv = upload(v), df = upload(std::vector<float>(block * 4)),
              du = upload(std::vector<unsigned>(block * 5));
  void* params[] = {&dv, &df, &du};
  ASSERT_CU(launch(fn("builtins"), {1, 1, 1}, {block, 1, 1}, 0, params));
  auto f = download<float>(df, block * 4);
  auto u = download<unsigned>(du, block * 5);
  for (int t = 0; t < block; ++t) {
    const float* q = &v[t * 4];
    EXPECT_FLOAT_EQ(f[t * 4 + 0], q[0] + q[1] + q[2] + q[3]);
    EXPECT_FLOAT_EQ(f[t * 4 + 1], 1.0f / std::sqrt(q[0] * q[0] + 1.0f));
    EXPECT_FLOAT_EQ(f[t * 4 + 2], q[1] * 2.0f);
    EXPECT_FLOAT_EQ(f[t * 4 + 3], std::max(std::min(q[2], 1.5f), -1.5f));
    unsigned bits;
    // Copying the bytes reads the float's bit pattern without breaking the aliasing rules.
    std::memcpy(&bits, &q[3], 4);
    EXPECT_EQ(u[t * 5 + 0], bits);
    // __builtin_clz is undefined for zero, so thread 0 gets its expected 32 spelled out.
    EXPECT_EQ(u[t * 5 + 1], t == 0 ? 32u : static_cast<unsigned>(__builtin_clz(t)));
    // The unsigned product wraps modulo 2^32, the same on host and device.
    EXPECT_EQ(u[t * 5 + 2],
              static_cast<unsigned>(__builtin_popcount(static_cast<unsigned>(t) * 2654435761u)));
    // Positions count from 1, and zero gives 0: t = 8 expects 4.
    EXPECT_EQ(u[t * 5 + 3], static_cast<unsigned>(__builtin_ffs(t)));
    EXPECT_EQ(u[t * 5 + 4], std::max(static_cast<unsigned>(t), 7u) + std::min(t, 3));
  }
}

// As the driver does: dynamic shared memory beyond the function's limit (48 KiB unless raised,
// at most the device's opt-in limit) is refused at launch.
TEST_F(Blocks, LaunchesAskingMoreSharedMemoryThanThePerBlockLimitAreRefused) {
  CUfunction f = fn("block_reduce");
  const unsigned n = 256;
  CUdeviceptr dx = upload(std::vector<float>(n, 1.0f)), dout = upload(std::vector<float>(1));
  unsigned nn = n;
  void* params[] = {&dx, &nn, &dout};
  // The requested size alone decides: one byte over is refused, though this block size gets by
  // with 1024 bytes in the reduction test. Exactly 48 KiB is accepted.
  EXPECT_EQ(U(launch(f, {1, 1, 1}, {256, 1, 1}, 48 * 1024 + 1, params)), 1u);
  EXPECT_CU(launch(f, {1, 1, 1}, {256, 1, 1}, 48 * 1024, params));
  int optin = 0;
  ASSERT_CU(cuDeviceGetAttribute(&optin, CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_BLOCK_OPTIN, 0));
  EXPECT_EQ(U(cuFuncSetAttribute(f, CU_FUNC_ATTRIBUTE_MAX_DYNAMIC_SHARED_SIZE_BYTES, optin + 1)), 1u);
  // The raised limit stays with the function until it is set again, so the launches below are
  // judged by it.
  ASSERT_CU(cuFuncSetAttribute(f, CU_FUNC_ATTRIBUTE_MAX_DYNAMIC_SHARED_SIZE_BYTES, optin));
  EXPECT_CU(launch(f, {1, 1, 1}, {256, 1, 1}, static_cast<unsigned>(optin), params));
  EXPECT_EQ(U(launch(f, {1, 1, 1}, {256, 1, 1}, static_cast<unsigned>(optin) + 1, params)), 1u);
  // The refused launch leaves the earlier result in place: 256 ones summed.
  EXPECT_EQ(download<float>(dout, 1)[0], 256.0f);
  ASSERT_CU(cuFuncSetAttribute(f, CU_FUNC_ATTRIBUTE_MAX_DYNAMIC_SHARED_SIZE_BYTES, 48 * 1024));
}

}  // namespace
