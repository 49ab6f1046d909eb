// Stream capture into graphs and their replay.
#include <vector>

#include "support.hpp"

namespace {

class Capture : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    ASSERT_CU(cuModuleLoad(&mod_, test_module_path().c_str()));
    ASSERT_CU(cuModuleGetFunction(&saxpy_, mod_, "saxpy"));
    ASSERT_CU(cuStreamCreate(&s_, CU_STREAM_NON_BLOCKING));
  }
  void TearDown() override {
    EXPECT_CU(cuStreamDestroy_v2(s_));
    EXPECT_CU(cuModuleUnload(mod_));
    SimTest::TearDown();
  }
  CUmodule mod_ = nullptr;
  CUfunction saxpy_ = nullptr;
  CUstream s_ = nullptr;
};

TEST_F(Capture, ReplaysCopiesMemsetsAndLaunches) {
  constexpr unsigned n = 1000;
  std::vector<float> x(n, 2.0f), out(n, 0.0f);
  CUdeviceptr dx = 0, dy = 0;
  ASSERT_CU(cuMemAlloc_v2(&dx, n * 4));
  ASSERT_CU(cuMemAlloc_v2(&dy, n * 4));

  ASSERT_CU(cuStreamBeginCapture_v2(s_, CU_STREAM_CAPTURE_MODE_GLOBAL));
  CUstreamCaptureStatus st = CU_STREAM_CAPTURE_STATUS_NONE;
  ASSERT_CU(cuStreamIsCapturing(s_, &st));
  EXPECT_EQ(st, CU_STREAM_CAPTURE_STATUS_ACTIVE);
  ASSERT_CU(cuMemcpyHtoDAsync_v2(dx, x.data(), n * 4, s_));
  ASSERT_CU(cuMemsetD32Async(dy, 0x3f800000u, n, s_));  // 1.0f
  float a = 3.0f;
  unsigned nn = n;
  void* params[] = {&a, &dx, &dy, &nn};
  ASSERT_CU(cuLaunchKernel(saxpy_, (n + 127) / 128, 1, 1, 128, 1, 1, 0, s_, params, nullptr));
  ASSERT_CU(cuMemcpyDtoHAsync_v2(out.data(), dy, n * 4, s_));
  CUgraph g = nullptr;
  ASSERT_CU(cuStreamEndCapture(s_, &g));
  ASSERT_CU(cuStreamIsCapturing(s_, &st));
  EXPECT_EQ(st, CU_STREAM_CAPTURE_STATUS_NONE);
  ASSERT_CU(cuStreamSynchronize(s_));
  for (float v : out) ASSERT_EQ(v, 0.0f) << "captured work must not run at capture";

  CUgraphExec exec = nullptr;
  ASSERT_CU(cuGraphInstantiateWithFlags(&exec, g, 0));
  ASSERT_CU(cuGraphDestroy(g));  // the executable graph does not need it
  ASSERT_CU(cuGraphLaunch(exec, s_));
  ASSERT_CU(cuStreamSynchronize(s_));
  for (float v : out) ASSERT_EQ(v, 7.0f);
  // Replays read the host source again: change it and replay twice.
  std::fill(x.begin(), x.end(), 1.0f);
  std::fill(out.begin(), out.end(), 0.0f);
  ASSERT_CU(cuGraphLaunch(exec, s_));
  ASSERT_CU(cuGraphLaunch(exec, s_));
  ASSERT_CU(cuStreamSynchronize(s_));
  for (float v : out) ASSERT_EQ(v, 4.0f);

  // Memory freed after capture: the replay is refused instead of writing freed memory.
  ASSERT_CU(cuMemFree_v2(dy));
  EXPECT_EQ(U(cuGraphLaunch(exec, s_)), 1u);
  ASSERT_CU(cuGraphExecDestroy(exec));
  EXPECT_EQ(U(cuGraphExecDestroy(exec)), 400u);
  ASSERT_CU(cuMemFree_v2(dx));
}

// A captured launch whose module was unloaded since capture: the replay is refused as a whole
// (no code of the unloaded module runs), even when a new module took the old one's place.
TEST_F(Capture, ReplayAfterModuleUnloadIsRefused) {
  CUmodule other = nullptr;
  CUfunction fill = nullptr;
  ASSERT_CU(cuModuleLoad(&other, test_module_path().c_str()));
  ASSERT_CU(cuModuleGetFunction(&fill, other, "saxpy"));
  constexpr unsigned n = 256;
  CUdeviceptr dx = 0, dy = 0;
  ASSERT_CU(cuMemAlloc_v2(&dx, n * 4));
  ASSERT_CU(cuMemAlloc_v2(&dy, n * 4));
  ASSERT_CU(cuMemsetD32_v2(dx, 0x3f800000u, n));  // 1.0f
  float a = 2.0f;
  unsigned nn = n;
  void* params[] = {&a, &dx, &dy, &nn};
  ASSERT_CU(cuStreamBeginCapture_v2(s_, CU_STREAM_CAPTURE_MODE_GLOBAL));
  ASSERT_CU(cuMemsetD32Async(dy, 0, n, s_));
  ASSERT_CU(cuLaunchKernel(fill, n / 128, 1, 1, 128, 1, 1, 0, s_, params, nullptr));
  CUgraph g = nullptr;
  ASSERT_CU(cuStreamEndCapture(s_, &g));
  CUgraphExec exec = nullptr;
  ASSERT_CU(cuGraphInstantiateWithFlags(&exec, g, 0));
  ASSERT_CU(cuGraphLaunch(exec, s_));
  ASSERT_CU(cuStreamSynchronize(s_));
  std::vector<float> out(n);
  ASSERT_CU(cuMemcpyDtoH_v2(out.data(), dy, n * 4));
  for (float v : out) ASSERT_EQ(v, 2.0f);

  ASSERT_CU(cuMemsetD32_v2(dy, 0x40400000u, n));  // 3.0f: must survive the refused replay
  ASSERT_CU(cuModuleUnload(other));
  EXPECT_EQ(U(cuGraphLaunch(exec, s_)), 1u);
  ASSERT_CU(cuModuleLoad(&other, test_module_path().c_str()));  // may reuse the address
  EXPECT_EQ(U(cuGraphLaunch(exec, s_)), 1u);
  ASSERT_CU(cuStreamSynchronize(s_));
  ASSERT_CU(cuMemcpyDtoH_v2(out.data(), dy, n * 4));
  for (float v : out) ASSERT_EQ(v, 3.0f);
  ASSERT_CU(cuModuleUnload(other));
  ASSERT_CU(cuGraphExecDestroy(exec));
  ASSERT_CU(cuGraphDestroy(g));
  ASSERT_CU(cuMemFree_v2(dx));
  ASSERT_CU(cuMemFree_v2(dy));
}

// A free captured on a stream must name an allocation made in the same capture: freeing any
// other memory is refused, invalidates the capture and leaves the memory usable, for small
// allocations and for the large ones that are mappings of their own.
TEST_F(Capture, FreeOfMemoryFromOutsideTheCaptureIsRefused) {
  for (size_t bytes : {size_t{256}, size_t{4} << 20}) {
    CUdeviceptr p = 0;
    ASSERT_CU(cuMemAllocAsync(&p, bytes, s_));
    ASSERT_CU(cuStreamSynchronize(s_));
    ASSERT_CU(cuStreamBeginCapture_v2(s_, CU_STREAM_CAPTURE_MODE_RELAXED));
    EXPECT_EQ(U(cuMemFreeAsync(p, s_)), 1u) << bytes;  // CUDA_ERROR_INVALID_VALUE
    CUstreamCaptureStatus st = CU_STREAM_CAPTURE_STATUS_NONE;
    ASSERT_CU(cuStreamIsCapturing(s_, &st));
    EXPECT_EQ(st, CU_STREAM_CAPTURE_STATUS_INVALIDATED);
    CUgraph g = reinterpret_cast<CUgraph>(0x1);
    EXPECT_EQ(U(cuStreamEndCapture(s_, &g)), 901u);  // CUDA_ERROR_STREAM_CAPTURE_INVALIDATED
    EXPECT_EQ(g, nullptr);
    // Still allocated: usable, then freed once.
    ASSERT_CU(cuMemsetD8Async(p, 7, bytes, s_));
    ASSERT_CU(cuMemFreeAsync(p, s_));
    ASSERT_CU(cuStreamSynchronize(s_));
    EXPECT_EQ(U(cuMemFree_v2(p)), 1u);
  }
}

// An allocation made and freed in one capture belongs to the graph: replays use it and never
// free it again, it cannot be freed outside the graph, and it is released once the graph and
// its executable graphs are gone.
TEST_F(Capture, AllocationFreedInTheGraphIsReleasedOnceWithTheGraph) {
  for (size_t bytes : {size_t{4096}, size_t{4} << 20}) {
    uint64_t count0 = 0, bytes0 = 0;
    simdev_live_allocations(&count0, &bytes0);
    std::vector<unsigned char> out(16, 0);
    ASSERT_CU(cuStreamBeginCapture_v2(s_, CU_STREAM_CAPTURE_MODE_GLOBAL));
    CUdeviceptr p = 0;
    ASSERT_CU(cuMemAllocAsync(&p, bytes, s_));
    ASSERT_CU(cuMemsetD8Async(p, 9, bytes, s_));
    ASSERT_CU(cuMemcpyDtoHAsync_v2(out.data(), p + bytes - out.size(), out.size(), s_));
    ASSERT_CU(cuMemFreeAsync(p, s_));
    CUgraph g = nullptr;
    ASSERT_CU(cuStreamEndCapture(s_, &g));
    CUgraphExec a = nullptr, b = nullptr;
    ASSERT_CU(cuGraphInstantiateWithFlags(&a, g, 0));
    ASSERT_CU(cuGraphInstantiateWithFlags(&b, g, 0));
    for (int i = 0; i < 3; ++i) {
      ASSERT_CU(cuGraphLaunch(a, s_));
      ASSERT_CU(cuGraphLaunch(b, s_));
    }
    ASSERT_CU(cuStreamSynchronize(s_));
    for (unsigned char v : out) EXPECT_EQ(v, 9);
    EXPECT_EQ(U(cuMemFree_v2(p)), 1u);  // the graph frees it
    EXPECT_EQ(U(cuMemFreeAsync(p, s_)), 1u);
    ASSERT_CU(cuGraphDestroy(g));
    ASSERT_CU(cuGraphExecDestroy(a));
    uint64_t count = 0, held = 0;
    simdev_live_allocations(&count, &held);
    EXPECT_EQ(count, count0 + 1) << "held while an executable graph remains";
    ASSERT_CU(cuGraphExecDestroy(b));
    simdev_live_allocations(&count, &held);
    EXPECT_EQ(count, count0);
    EXPECT_EQ(held, bytes0);
  }
}

TEST_F(Capture, UnsafeCallsInvalidateTheCapture) {
  ASSERT_CU(cuStreamBeginCapture_v2(s_, CU_STREAM_CAPTURE_MODE_GLOBAL));
  EXPECT_EQ(U(cuStreamBeginCapture_v2(s_, CU_STREAM_CAPTURE_MODE_GLOBAL)), 401u);
  EXPECT_EQ(U(cuStreamSynchronize(s_)), 900u);
  CUstreamCaptureStatus st = CU_STREAM_CAPTURE_STATUS_NONE;
  ASSERT_CU(cuStreamIsCapturing(s_, &st));
  EXPECT_EQ(st, CU_STREAM_CAPTURE_STATUS_INVALIDATED);
  CUgraph g = reinterpret_cast<CUgraph>(0x1);
  EXPECT_EQ(U(cuStreamEndCapture(s_, &g)), 901u);
  EXPECT_EQ(g, nullptr);
  EXPECT_EQ(U(cuStreamEndCapture(s_, &g)), 401u);  // not capturing any more
  EXPECT_EQ(U(cuStreamBeginCapture_v2(nullptr, CU_STREAM_CAPTURE_MODE_GLOBAL)), 900u);

  ASSERT_CU(cuStreamBeginCapture_v2(s_, CU_STREAM_CAPTURE_MODE_GLOBAL));
  EXPECT_EQ(U(cuCtxSynchronize()), 900u);
  ASSERT_EQ(U(cuStreamEndCapture(s_, &g)), 901u);
  ASSERT_CU(cuCtxSynchronize());  // no capture left: allowed again
}

}  // namespace
