// Device buffers: the tracked usage and its limit, the copies, the event rules across
// streams and the release steps.
#include <atomic>
#include <cstdlib>
#include <functional>
#include <latch>
#include <limits>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

#include "support.hpp"

namespace driver_test {
namespace {

std::uint64_t calls(const char* fn) { return simdev_calls(fn); }

using Memory = DeviceTest;

TEST(MemoryLimit, ReachingTheLimitIsAllowedPassingItEndsTheProcessWith82) {
  EXPECT_EXIT(
      {
        auto ctx = CudaContext::create(0);
        if (!ctx) std::_Exit(2);
        (*ctx)->enable_memory_tracking(1000);
        auto stream = (*ctx)->default_stream();
        auto full = stream->alloc<float>(250);  // 1000 bytes: equal to the limit
        if (!full || (*ctx)->get_device_memory_usage() != 1000) std::_Exit(3);
        const auto before = live_device_allocations();
        auto over = stream->alloc<float>(1);
        (void)over;
        std::_Exit(before == live_device_allocations() ? 4 : 5);  // not reached
      },
      testing::ExitedWithCode(82), "");
}

TEST(MemoryLimit, NothingIsAllocatedBeforeTheExit) {
  EXPECT_EXIT(
      {
        auto ctx = CudaContext::create(0);
        if (!ctx) std::_Exit(2);
        (*ctx)->enable_memory_tracking(8);
        simdev_reset();
        // The exit handler sees what the driver did before the process ended.
        std::atexit([] { _exit(simdev_calls("cuMemAllocAsync") == 0 && live_device_allocations() == 0 ? 82 : 9); });
        [[maybe_unused]] auto over = (*ctx)->default_stream()->alloc<std::uint64_t>(2);
        std::_Exit(3);
      },
      testing::ExitedWithCode(82), "");
}

TEST_F(Memory, LimitZeroCountsButNeverRefuses) {
  ctx->enable_memory_tracking(0);
  const auto exported = exported_device_memory();
  auto stream = ctx->default_stream();
  {
    auto a = stream->alloc_zeros<float>(250);
    auto b = stream->alloc<std::uint8_t>(1 << 20);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(ctx->get_device_memory_usage(), 1000u + (1u << 20));
    EXPECT_EQ(exported_device_memory() - exported, 1000u + (1u << 20));
  }
  EXPECT_EQ(ctx->get_device_memory_usage(), 0u);
  EXPECT_EQ(exported_device_memory(), exported);
}

TEST_F(Memory, TrackingOffMovesNoCount) {
  const auto exported = exported_device_memory();
  auto stream = ctx->default_stream();
  {
    auto a = stream->alloc<float>(250);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(ctx->get_device_memory_usage(), 0u);
    EXPECT_EQ(exported_device_memory(), exported);
  }
  EXPECT_EQ(ctx->get_device_memory_usage(), 0u);
  EXPECT_EQ(exported_device_memory(), exported);
}

TEST_F(Memory, ReleaseAtZeroUsageMovesNothing) {
  auto stream = ctx->default_stream();
  auto untracked = stream->alloc<float>(250);
  ASSERT_TRUE(untracked.ok());
  ctx->enable_memory_tracking(0);
  const auto exported = exported_device_memory();
  { auto gone = std::move(*untracked); }
  EXPECT_EQ(ctx->get_device_memory_usage(), 0u);
  EXPECT_EQ(exported_device_memory(), exported);
  EXPECT_EQ(live_device_allocations(), 0u);
}

// The usage stands 1000 bytes below the limit and eight threads, released at once, each
// ask for 1000 bytes: exactly one fits. Every allocation that succeeds must fit, so the
// usage never passes the limit, and the process ends with 82 at the first one that would
// pass it. The exit handler checks the usage at that moment. Repeated, since a check that
// is not one step with the increase fails only when threads meet inside it.
Handle<CudaContext>* g_limit_ctx = nullptr;
constexpr std::uint64_t kLimit = 64 * 1000;

TEST(MemoryLimit, ConcurrentAllocationsNeverOvershoot) {
  for (int round = 0; round < 20; ++round) {
    EXPECT_EXIT(
        {
          auto* ctx_holder = new Handle<CudaContext>(CudaContext::create(0).value());
          auto& ctx = *ctx_holder;
          g_limit_ctx = ctx_holder;
          ctx->enable_memory_tracking(kLimit);
          std::atexit([] {
            const std::uint64_t used = (*g_limit_ctx)->get_device_memory_usage();
            _exit(used <= kLimit ? 82 : 90);
          });
          auto stream = ctx->default_stream();
          // Held for the rest of the child, on the heap: no destructor runs at exit.
          new auto(stream->alloc<std::uint8_t>(kLimit - 1000).value());
          auto* held = new std::vector<CudaSlice<std::uint8_t>>;
          auto* mu = new std::mutex;
          std::latch ready(8);
          std::vector<std::thread> threads;
          for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
              ready.arrive_and_wait();
              auto b = stream->alloc<std::uint8_t>(1000);
              std::lock_guard lock(*mu);
              held->push_back(std::move(b).value());
            });
          for (auto& t : threads) t.join();
          std::_Exit(3);  // 8000 bytes asked for with 1000 left: an exit must have happened
        },
        testing::ExitedWithCode(82), "");
  }
}

TEST_F(Memory, ConcurrentAllocationsUpToTheLimitAllSucceed) {
  ctx->enable_memory_tracking(8 * 20 * 1000);
  auto stream = ctx->default_stream();
  std::vector<std::thread> threads;
  std::atomic<int> made{0};
  std::latch done(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      std::vector<CudaSlice<std::uint8_t>> held;
      for (int i = 0; i < 20; ++i) {
        auto b = stream->alloc<std::uint8_t>(1000);
        if (b) {
          held.push_back(std::move(*b));
          made.fetch_add(1);
        }
      }
      // Hold everything until all threads are done allocating.
      done.arrive_and_wait();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(made.load(), 160);
  EXPECT_EQ(ctx->get_device_memory_usage(), 0u);
  EXPECT_EQ(live_device_allocations(), 0u);
}

// A failed allocation gives its reservation back.
class AllocationStepFailure : public DeviceTest, public testing::WithParamInterface<const char*> {};
TEST_P(AllocationStepFailure, GivesTheReservationBackAndLeaksNothing) {
  ctx->enable_memory_tracking(1000);
  const auto exported = exported_device_memory();
  auto stream = ctx->default_stream();
  simdev_fault_nth(GetParam(), 1, 2);
  auto failed = stream->alloc<float>(250);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), DriverError(2u));
  EXPECT_EQ(ctx->get_device_memory_usage(), 0u);
  EXPECT_EQ(exported_device_memory(), exported);
  EXPECT_EQ(live_device_allocations(), 0u);
  EXPECT_TRUE(ctx->check_err().ok());
  // The whole limit is still there.
  EXPECT_TRUE(stream->alloc<float>(250).ok());
}
// cuEventCreate's first call is the read event, its second the write event.
INSTANTIATE_TEST_SUITE_P(Steps, AllocationStepFailure,
                         testing::Values("cuCtxGetCurrent", "cuMemAllocAsync", "cuEventCreate"));

TEST_F(Memory, FailedWriteEventFreesTheMemoryAndTheReadEvent) {
  ctx->enable_memory_tracking(0);
  auto stream = ctx->default_stream();
  simdev_fault_nth("cuEventCreate", 2, 2);
  auto failed = stream->alloc<float>(16);
  ASSERT_FALSE(failed);
  EXPECT_EQ(calls("cuEventDestroy_v2"), 1u);
  EXPECT_EQ(calls("cuMemFreeAsync"), 1u);
  EXPECT_EQ(live_device_allocations(), 0u);
  EXPECT_EQ(ctx->get_device_memory_usage(), 0u);
}

TEST_F(Memory, CopiesRoundTripAndZerosAreZero) {
  auto stream = ctx->default_stream();
  std::vector<std::uint64_t> values(1000);
  std::iota(values.begin(), values.end(), 17);
  auto dev = stream->memcpy_stod(values);
  ASSERT_TRUE(dev.ok());
  EXPECT_EQ(dev->len(), 1000u);
  auto back = stream->memcpy_dtov(*dev);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, values);
  auto zeros = stream->alloc_zeros<float>(333);
  ASSERT_TRUE(zeros.ok());
  auto z = stream->memcpy_dtov(*zeros);
  ASSERT_TRUE(z.ok());
  EXPECT_EQ(*z, std::vector<float>(333, 0.0f));
  // Zero bytes go to the driver as they are; whatever it answers, nothing is left behind.
  {
    auto empty = stream->memcpy_stod(std::vector<float>{});
    if (empty) EXPECT_EQ(empty->len(), 0u);
  }
  EXPECT_TRUE(ctx->check_err().ok());
  back.value().clear();
  dev = ombrix::Err{DriverError(1u)};
  zeros = ombrix::Err{DriverError(1u)};
  EXPECT_EQ(live_device_allocations(), 0u);
}

// One stream: no waits before, records after. Several: reads wait for the write event,
// writes for both; release always waits for both.
TEST_F(Memory, EventTrafficFollowsTheStreamMode) {
  auto stream = ctx->default_stream();
  auto buf = stream->alloc_zeros<float>(8);
  ASSERT_TRUE(buf.ok());
  EXPECT_EQ(calls("cuStreamWaitEvent"), 0u);
  EXPECT_EQ(calls("cuEventRecord"), 1u);  // the write event
  (void)stream->memcpy_dtov(*buf);
  EXPECT_EQ(calls("cuStreamWaitEvent"), 0u);
  EXPECT_EQ(calls("cuEventRecord"), 2u);  // the read event

  auto side = ctx->new_stream();
  ASSERT_TRUE(side.ok());
  simdev_reset();
  (void)(*side)->memcpy_dtov(*buf);
  EXPECT_EQ(calls("cuStreamWaitEvent"), 1u);
  auto w = (*side)->alloc_zeros<float>(8);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(calls("cuStreamWaitEvent"), 3u);
  simdev_reset();
  { auto gone = std::move(*buf); }
  EXPECT_EQ(calls("cuStreamWaitEvent"), 2u);
  EXPECT_EQ(calls("cuEventDestroy_v2"), 2u);
  EXPECT_EQ(calls("cuMemFreeAsync"), 1u);
}

TEST_F(Memory, WithoutEventTrackingBuffersHaveNoEvents) {
  ctx->disable_event_tracking();
  auto stream = ctx->default_stream();
  {
    auto buf = stream->alloc_zeros<float>(8);
    ASSERT_TRUE(buf.ok());
    EXPECT_EQ(buf->read_event(), nullptr);
    EXPECT_EQ(buf->write_event(), nullptr);
  }
  EXPECT_EQ(calls("cuEventCreate") + calls("cuEventRecord") + calls("cuStreamWaitEvent"), 0u);
  EXPECT_EQ(calls("cuMemFreeAsync"), 1u);
}

TEST_F(Memory, AReleaseFailureComesBackFromTheNextBindOnce) {
  auto stream = ctx->default_stream();
  {
    auto buf = stream->alloc<float>(8);
    ASSERT_TRUE(buf.ok());
    simdev_fault_nth("cuEventDestroy_v2", 1, 709);
  }
  EXPECT_EQ(ctx->bind_to_thread().error(), DriverError(709u));
  EXPECT_TRUE(ctx->bind_to_thread().ok());
  // Through an allocation, too.
  {
    auto buf = stream->alloc<float>(8);
    simdev_fault_nth("cuMemFreeAsync", 1, 700);
  }
  auto next = stream->alloc<float>(8);
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error(), DriverError(700u));
  EXPECT_TRUE(stream->alloc<float>(8).ok());
}

// An error left pending by an earlier release does not cancel the waits of a later one:
// the buffer is freed only after the work recorded in its events, and the error is still
// reported, once.
TEST_F(Memory, ABufferReleasedWithAnErrorPendingStillWaitsForItsEvents) {
  auto side = ctx->new_stream();
  ASSERT_TRUE(side.ok());
  auto buf = (*side)->alloc_zeros<float>(8);
  ASSERT_TRUE(buf.ok());
  ctx->record_err(DriverError(719u));
  simdev_reset();
  { auto gone = std::move(*buf); }
  EXPECT_EQ(call_log_of({"cuStreamWaitEvent", "cuMemFreeAsync", "cuEventDestroy_v2"}),
            (std::vector<std::string>{"cuStreamWaitEvent", "cuStreamWaitEvent", "cuMemFreeAsync",
                                      "cuEventDestroy_v2", "cuEventDestroy_v2"}));
  EXPECT_EQ(ctx->check_err().error(), DriverError(719u));
  EXPECT_TRUE(ctx->check_err().ok());
  EXPECT_EQ(live_device_allocations(), 0u);
}

TEST_F(Memory, AFailedMemsetOrCopyReleasesTheNewBuffer) {
  auto stream = ctx->default_stream();
  simdev_fault_nth("cuMemsetD8Async", 1, 1);
  EXPECT_EQ(stream->alloc_zeros<float>(8).error(), DriverError(1u));
  simdev_fault_nth("cuMemcpyHtoDAsync_v2", 1, 1);
  EXPECT_EQ(stream->memcpy_stod(std::vector<float>(4, 1.0f)).error(), DriverError(1u));
  EXPECT_EQ(live_device_allocations(), 0u);
  EXPECT_TRUE(ctx->check_err().ok());  // the guards' records succeeded
}

// len x sizeof(T) past 64 bits cannot be allocated: out of memory, before any driver call,
// or, under a limit, more than any limit allows (82).
TEST_F(Memory, AByteCountPastSixtyFourBitsIsOutOfMemoryBeforeAnyCall) {
  auto stream = ctx->default_stream();
  const std::size_t huge = std::numeric_limits<std::size_t>::max() / 8 + 1;  // x 8 wraps
  auto untracked = stream->alloc<std::uint64_t>(huge);
  ASSERT_FALSE(untracked);
  EXPECT_EQ(untracked.error(), DriverError(sys::CUDA_ERROR_OUT_OF_MEMORY));
  ctx->enable_memory_tracking(0);  // counted, never refused: still out of memory
  EXPECT_EQ(stream->alloc_zeros<float>(huge * 2).error(), DriverError(sys::CUDA_ERROR_OUT_OF_MEMORY));
  EXPECT_EQ(simdev_total_calls(), 0u);
  EXPECT_EQ(ctx->get_device_memory_usage(), 0u);
  // The largest count that does not wrap reaches the driver.
  auto largest = stream->alloc<std::uint64_t>(huge - 1);
  ASSERT_FALSE(largest.ok());
  EXPECT_EQ(largest.error(), DriverError(sys::CUDA_ERROR_OUT_OF_MEMORY)) << largest.error();
  EXPECT_EQ(calls("cuMemAllocAsync"), 1u);
  EXPECT_EQ(ctx->get_device_memory_usage(), 0u);
}

TEST(MemoryLimit, AByteCountPastSixtyFourBitsPassesAnyLimit) {
  EXPECT_EXIT(
      {
        auto ctx = CudaContext::create(0);
        if (!ctx) std::_Exit(2);
        (*ctx)->enable_memory_tracking(~0ull);
        auto r = (*ctx)->default_stream()->alloc<std::uint32_t>(std::numeric_limits<std::size_t>::max() / 2);
        std::_Exit(r.ok() ? 3 : 4);
      },
      testing::ExitedWithCode(82), "");
}

// A buffer allocated before tracking began and a tracked one of the same size are released
// at once: whichever goes first takes the usage to 0 and the other then leaves it there. A
// test of the usage apart from its decrease would let both subtract (usage and exported
// account wrapping below 0) when the two meet inside it; repeated, for they seldom do.
TEST(ConcurrentRelease, CheckAndDecreaseAreOneStep) {
  for (int round = 0; round < 200; ++round) {
    auto made = CudaContext::create(0);
    ASSERT_TRUE(made.ok());
    Handle<CudaContext> ctx = std::move(made).value();
    auto stream = ctx->default_stream();
    auto untracked = stream->alloc<std::uint8_t>(4096);
    ASSERT_TRUE(untracked.ok());
    ctx->enable_memory_tracking(0);
    const auto exported = exported_device_memory();
    auto tracked = stream->alloc<std::uint8_t>(4096);
    ASSERT_TRUE(tracked.ok());
    std::latch ready(2);
    auto release = [&](ombrix::driver::DriverResult<CudaSlice<std::uint8_t>>& r) {
      ready.arrive_and_wait();
      r = ombrix::Err{DriverError(1u)};
    };
    std::thread a(release, std::ref(untracked)), b(release, std::ref(tracked));
    a.join();
    b.join();
    ASSERT_EQ(ctx->get_device_memory_usage(), 0u) << "round " << round;
    ASSERT_EQ(exported_device_memory(), exported) << "round " << round;
  }
}

// A thread that faults while it holds the usage lock for writing poisons it. Buffers
// released afterwards (destructors, which cannot fault) leave the poisoned count alone and
// the process goes on; the next allocation faults with the poisoned lock's message.
TEST(PoisonedUsage, ReleasesGoOnAndTheNextAllocationFaults) {
  EXPECT_EXIT(
      {
        auto made = CudaContext::create(0);
        if (!made) std::_Exit(2);
        Handle<CudaContext> ctx = std::move(made).value();
        ctx->enable_memory_tracking(0);
        auto stream = ctx->default_stream();
        auto tracked = stream->alloc<float>(250);
        if (!tracked) std::_Exit(3);
        try {
          ctx->device_memory_in_use().with_write(
              [](std::uint64_t&) { throw std::runtime_error("fault inside the lock"); });
        } catch (const std::runtime_error&) {
        }
        if (!ctx->device_memory_in_use().is_poisoned()) std::_Exit(4);
        { auto gone = std::move(*tracked); }  // releases the buffer
        if (live_device_allocations() != 0) std::_Exit(5);
        try {
          auto more = stream->alloc<float>(1);
          std::_Exit(6);
        } catch (const ombrix::Panic& p) {
          const std::string text = p.what();
          std::_Exit(text.find("poisoned") != std::string::npos ? 0 : 7);
        }
      },
      testing::ExitedWithCode(0), "");
}

// A device without memory pools allocates with cuMemAlloc_v2 and frees with cuMemFree_v2
// (its stream-ordered free would refuse the buffer and leak it).
TEST(NoMemoryPools, BuffersUseTheSynchronousCalls) {
  EXPECT_EXIT(
      {
        setenv("SIMDEV_POOLS", "0", 1);
        auto ctx = CudaContext::create(0);
        if (!ctx || (*ctx)->async_alloc_supported()) std::_Exit(2);
        simdev_reset();
        {
          auto buf = (*ctx)->default_stream()->alloc_zeros<float>(8);
          if (!buf) std::_Exit(3);
        }
        const bool clean = (*ctx)->check_err().ok() && live_device_allocations() == 0 &&
                           simdev_calls("cuMemAlloc_v2") == 1 && simdev_calls("cuMemFree_v2") == 1;
        std::_Exit(clean ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace driver_test
