// Graph capture, external memory and the profiler as a recording driver sees them: every
// entry point succeeds and writes nothing unless a hook does, so the cases the simulated
// driver cannot produce (a capture without a graph) and the exact descriptors are visible.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake.hpp"
#include "ombrix/driver/safe/core.hpp"
#include "ombrix/driver/safe/external_memory.hpp"
#include "ombrix/driver/safe/graph.hpp"
#include "ombrix/driver/safe/profiler.hpp"

namespace {

using libs_test::Fake;
using ombrix::Handle;
using ombrix::driver::safe::CudaContext;
namespace ds = ombrix::driver::safe;
namespace dsys = ombrix::driver::sys;

Fake& fake() {
  static Fake f(OMBRIX_FAKE_DRIVER);
  return f;
}

class FakeDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake().ok()) << fake().error();
    // Clears any status or hook left behind before the context is created, as either could make
    // creation fail.
    fake().reset();
    auto c = CudaContext::create(0);
    ASSERT_TRUE(c.ok()) << c.error();
    ctx_ = std::move(*c);
    // Drops the calls made while creating the context, so counts in a test begin at zero.
    fake().reset();
  }
  void TearDown() override { fake().reset(); }
  std::size_t count(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& c : fake().log()) n += c == name;
    return n;
  }
  Handle<CudaContext> ctx_;
};

TEST_F(FakeDriver, ACaptureWithoutAGraphIsAbsentNotAnError) {
  auto stream = ctx_->default_stream();
  ASSERT_TRUE(ds::begin_capture(*stream, dsys::CU_STREAM_CAPTURE_MODE_RELAXED).ok());
  auto graph = ds::end_capture(*stream, 0);
  ASSERT_TRUE(graph.ok()) << graph.error();
  EXPECT_FALSE(graph->has_value());
  EXPECT_EQ(count("cuStreamEndCapture"), 1u);
  EXPECT_EQ(count("cuGraphInstantiateWithFlags"), 0u);
}

dsys::CUDA_EXTERNAL_MEMORY_HANDLE_DESC g_import;
dsys::CUDA_EXTERNAL_MEMORY_BUFFER_DESC g_map;

TEST_F(FakeDriver, ImportAndMappingPassCompleteDescriptors) {
  // The unary plus turns the lambda into a function pointer, from which hook() can deduce F. Such
  // a lambda can't capture, so it hands the descriptor over through g_import.
  fake().hook("cuImportExternalMemory",
              +[](dsys::CUexternalMemory* m, const dsys::CUDA_EXTERNAL_MEMORY_HANDLE_DESC* d) -> dsys::CUresult {
                g_import = *d;
                *m = reinterpret_cast<dsys::CUexternalMemory>(0x77);
                return dsys::CUresult{};
              });
  fake().hook("cuExternalMemoryGetMappedBuffer",
              +[](dsys::CUdeviceptr* p, dsys::CUexternalMemory, const dsys::CUDA_EXTERNAL_MEMORY_BUFFER_DESC* d) -> dsys::CUresult {
                g_map = *d;
                *p = 0x9000;
                return dsys::CUresult{};
              });
  int fd = ::dup(0);
  ASSERT_GE(fd, 0);
  auto m = ds::import_external_memory(*ctx_, fd, 8192);
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(g_import.type, 1);
  EXPECT_EQ(g_import.handle.fd, fd);
  EXPECT_EQ(g_import.size, 8192u);
  EXPECT_EQ(g_import.flags, 0u);
  for (unsigned r : g_import.reserved) EXPECT_EQ(r, 0u);
  // On success the descriptor belongs to the driver: the layer leaves it open.
  EXPECT_NE(::fcntl(fd, F_GETFD), -1);

  {
    // The second argument lies below the first, and the expected length is 0, not 100 - 200
    // wrapped to a huge unsigned value.
    auto mapped = std::move(*m).map_range(200, 100);
    ASSERT_TRUE(mapped.ok()) << mapped.error();
    EXPECT_EQ(g_map.offset, 200u);
    EXPECT_EQ(g_map.size, 0u);
    EXPECT_EQ(g_map.flags, 0u);
    for (unsigned r : g_map.reserved) EXPECT_EQ(r, 0u);
    EXPECT_EQ(mapped->len(), 0u);
    EXPECT_EQ(mapped->device_ptr(), 0x9000u);
  }
  // Leaving the block destroyed the mapping, which must release both the mapped address and the
  // imported memory, once each.
  EXPECT_EQ(count("cuMemFree_v2"), 1u);
  EXPECT_EQ(count("cuDestroyExternalMemory"), 1u);
  ::close(fd);
}

TEST_F(FakeDriver, AFailedMappingReleasesTheMemory) {
  fake().hook("cuImportExternalMemory",
              +[](dsys::CUexternalMemory* m, const dsys::CUDA_EXTERNAL_MEMORY_HANDLE_DESC*) -> dsys::CUresult {
                *m = reinterpret_cast<dsys::CUexternalMemory>(0x77);
                return dsys::CUresult{};
              });
  fake().hook("cuExternalMemoryGetMappedBuffer",
              +[](dsys::CUdeviceptr*, dsys::CUexternalMemory, const dsys::CUDA_EXTERNAL_MEMORY_BUFFER_DESC*) -> dsys::CUresult {
                return static_cast<dsys::CUresult>(2);
              });
  int fd = ::dup(0);
  auto m = ds::import_external_memory(*ctx_, fd, 4096);
  ASSERT_TRUE(m.ok());
  // map_all consumes the imported memory, so after a failure there is no object left to release it
  // later; the destroy must already be in the log.
  auto mapped = std::move(*m).map_all();
  ASSERT_FALSE(mapped.ok());
  EXPECT_EQ(mapped.error().code(), 2);
  EXPECT_EQ(count("cuDestroyExternalMemory"), 1u);
  EXPECT_EQ(count("cuEventCreate"), 0u);
  ::close(fd);
}

TEST_F(FakeDriver, CaptureStatusIsTheDriversValue) {
  fake().hook("cuStreamIsCapturing", +[](dsys::CUstream, dsys::CUstreamCaptureStatus* s) -> dsys::CUresult {
    *s = dsys::CU_STREAM_CAPTURE_STATUS_INVALIDATED;
    return dsys::CUresult{};
  });
  auto status = ds::capture_status(*ctx_->default_stream());
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, 2u);
}

TEST_F(FakeDriver, ProfilerErrorsAreReturnedByTheFreeFunctionsAndIgnoredByTheGuard) {
  // With no hooks installed, this status comes back from each profiler entry point.
  fake().status(7);
  EXPECT_EQ(ds::profiler_start().error().code(), 7);
  EXPECT_EQ(ds::profiler_stop().error().code(), 7);
  EXPECT_FALSE(ds::Profiler::create().ok());
  fake().status(0);
  {
    auto p = ds::Profiler::create();
    ASSERT_TRUE(p.ok());
    // Set while the guard is alive, so the stop made by its destructor fails with 8. The test then
    // finds that stop in the log and no exception.
    fake().status(8);
  }
  EXPECT_EQ(fake().log().back(), "cuProfilerStop");
  fake().status(0);
}

}  // namespace
