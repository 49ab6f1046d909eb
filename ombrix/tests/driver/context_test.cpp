// Contexts, streams and events: binding, stored errors, stream counting and the
// cross-context checks.
#include <algorithm>
#include <latch>
#include <stdexcept>
#include <thread>

#include "support.hpp"

namespace driver_test {
namespace {

// Counts calls to one driver function since the last simdev_reset(), failed calls included.
std::uint64_t calls(const char* fn) { return simdev_calls(fn); }

TEST(ContextCreate, RetainsThePrimaryContextAndBindsIt) {
  // Clears the counts so that the exact numbers below belong to this context alone.
  simdev_reset();
  {
    // Ordinal 1 rather than 0, so a value left at its default could not pass the two checks that
    // follow.
    auto ctx = CudaContext::create(1);
    ASSERT_TRUE(ctx.ok()) << ctx.error();
    EXPECT_EQ((*ctx)->ordinal(), 1u);
    EXPECT_EQ((*ctx)->device_handle(), 1);
    EXPECT_TRUE((*ctx)->async_alloc_supported());
    EXPECT_TRUE((*ctx)->is_event_tracking());
    EXPECT_FALSE((*ctx)->is_memory_tracking());
    EXPECT_EQ((*ctx)->stream_count(), 0u);
    EXPECT_EQ(calls("cuDevicePrimaryCtxRetain"), 1u);
    EXPECT_EQ(calls("cuCtxSetCurrent"), 1u);
  }
  // Checked after the scope ends, because dropping the last handle is what gives the primary
  // context back.
  EXPECT_EQ(calls("cuDevicePrimaryCtxRelease_v2"), 1u);
}

TEST(ContextCreate, BadOrdinalIsTheDriversError) {
  auto ctx = CudaContext::create(7);
  ASSERT_FALSE(ctx);
  EXPECT_EQ(ctx.error(), DriverError(sys::CUDA_ERROR_INVALID_DEVICE));
}

// Each failing step of creation is returned, and a retained context is given back.
class ContextCreateFailure : public testing::TestWithParam<const char*> {};
TEST_P(ContextCreateFailure, ReturnsTheStepsErrorAndReleasesWhatWasRetained) {
  // The driver is initialised before the fault is set, so a fault on cuInit hits the call that
  // create() makes itself.
  ASSERT_TRUE(ombrix::driver::result::init().ok());
  simdev_reset();
  simdev_fault_nth(GetParam(), 1, 700);
  auto ctx = CudaContext::create(0);
  ASSERT_FALSE(ctx);
  EXPECT_EQ(ctx.error(), DriverError(700u));
  simdev_fault_clear();
  // Retains that succeeded must equal releases. A failed retain is still counted as a call, so it
  // is subtracted: 1 - 1 = 0 releases. When cuCtxSetCurrent fails, the retain has succeeded and
  // the sum is 1 - 0 = 1 release.
  EXPECT_EQ(calls("cuDevicePrimaryCtxRetain") - (std::string(GetParam()) == "cuDevicePrimaryCtxRetain"),
            calls("cuDevicePrimaryCtxRelease_v2"));
}
INSTANTIATE_TEST_SUITE_P(Steps, ContextCreateFailure,
                         testing::Values("cuInit", "cuDeviceGet", "cuDevicePrimaryCtxRetain",
                                         "cuDeviceGetAttribute", "cuCtxGetCurrent", "cuCtxSetCurrent"));

using Context = DeviceTest;

TEST_F(Context, BindMakesNoCallWhenAlreadyCurrentAndSetsItOtherwise) {
  ASSERT_TRUE(ctx->bind_to_thread().ok());
  EXPECT_EQ(calls("cuCtxSetCurrent"), 0u);
  // The current context is a per-thread setting, so a new thread starts with none and the bind has
  // to set it.
  std::thread([&] {
    ASSERT_TRUE(ctx->bind_to_thread().ok());
    EXPECT_EQ(calls("cuCtxSetCurrent"), 1u);
  }).join();
}

// There is one slot for a stored error: recording overwrites it, and reading it through a bind or
// check_err() empties it.
TEST_F(Context, AStoredErrorIsReportedOnce) {
  ctx->record_err(DriverError(sys::CUDA_ERROR_LAUNCH_FAILED));
  ctx->record_err(DriverError(sys::CUDA_ERROR_ILLEGAL_ADDRESS));  // the later one wins
  auto first = ctx->bind_to_thread();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), DriverError(sys::CUDA_ERROR_ILLEGAL_ADDRESS));
  EXPECT_EQ(calls("cuCtxGetCurrent"), 0u);  // check_err comes before any driver call
  EXPECT_TRUE(ctx->bind_to_thread().ok());
  EXPECT_TRUE(ctx->check_err().ok());
}

// The first name() fails with the stored error and uses it up, which is why the same call succeeds
// right after.
TEST_F(Context, NameUuidAndAttributeCheckButDoNotBind) {
  ctx->record_err(DriverError(1u));
  EXPECT_FALSE(ctx->name());
  auto name = ctx->name();
  ASSERT_TRUE(name.ok());
  EXPECT_EQ(*name, "Nuvo Simulated GPU");
  EXPECT_TRUE(ctx->uuid().ok());
  EXPECT_EQ(*ctx->attribute(115), 1);
  EXPECT_EQ(calls("cuCtxGetCurrent") + calls("cuCtxSetCurrent"), 0u);
}

TEST_F(Context, FlagsAndSynchronizeBindFirst) {
  ASSERT_TRUE(ctx->set_blocking_synchronize().ok());
  ASSERT_TRUE(ctx->synchronize().ok());
  const auto log = call_log();
  // Each operation asks for the current context first. No cuCtxSetCurrent appears because the
  // context is already bound to this thread.
  ASSERT_EQ(log, (std::vector<std::string>{"cuCtxGetCurrent", "cuCtxSetFlags", "cuCtxGetCurrent",
                                            "cuCtxSynchronize"}));
}

TEST_F(Context, MemoryTrackingKeepsTheFirstLimit) {
  ctx->enable_memory_tracking(1000);
  ctx->enable_memory_tracking(5);
  EXPECT_TRUE(ctx->is_memory_tracking());
  EXPECT_EQ(ctx->device_memory_limit(), 1000u);
  EXPECT_EQ(ctx->get_host_memory_usage(), 0u);
}

// Threads racing to turn tracking on: exactly one call does, and its limit is the one kept.
TEST(MemoryTracking, RacingFirstCallsLeaveExactlyOneWinnerAndItsLimit) {
  for (int round = 0; round < 50; ++round) {
    auto made = CudaContext::create(0);
    ASSERT_TRUE(made.ok());
    Handle<CudaContext> ctx = std::move(made).value();
    std::latch ready(8);
    std::atomic<std::uint64_t> winner{0};
    std::atomic<int> wins{0};
    std::vector<std::thread> threads;
    for (std::uint64_t t = 1; t <= 8; ++t)
      threads.emplace_back([&, t] {
        ready.arrive_and_wait();
        if (ctx->enable_memory_tracking(1000 * t)) {
          wins.fetch_add(1);
          winner.store(1000 * t);
        }
      });
    for (auto& t : threads) t.join();
    ASSERT_EQ(wins.load(), 1) << "round " << round;
    EXPECT_TRUE(ctx->is_memory_tracking());
    ASSERT_EQ(ctx->device_memory_limit(), winner.load()) << "round " << round;
    EXPECT_FALSE(ctx->enable_memory_tracking(1));
  }
}

TEST_F(Context, AFailedFirstSynchroniseGivesTheStreamCountBack) {
  // Creating the first extra stream synchronises the context before cuStreamCreate, so this fault
  // stops it before any stream exists.
  simdev_fault_nth("cuCtxSynchronize", 1, 700);
  auto s = ctx->new_stream();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), DriverError(700u));
  EXPECT_EQ(calls("cuStreamCreate"), 0u);
  // If the count stayed at 1, the next new_stream() would not see itself as the first and would
  // skip the synchronise.
  EXPECT_EQ(ctx->stream_count(), 0u);
  EXPECT_FALSE(ctx->is_in_multi_stream_mode());
  // The next one synchronises again, as the first of its kind.
  auto again = ctx->new_stream();
  ASSERT_TRUE(again.ok());
  // One call from the failed attempt and one from the retry.
  EXPECT_EQ(calls("cuCtxSynchronize"), 2u);
}

TEST_F(Context, AStreamReleaseFailureComesBackFromTheNextBindOnce) {
  {
    auto s = ctx->new_stream();
    ASSERT_TRUE(s.ok());
    // Set inside the scope, after creation, so that the destructor at the closing brace meets it.
    // A destructor cannot return the error, so it is recorded in the context.
    simdev_fault_nth("cuStreamDestroy_v2", 1, 400);
  }
  // The count drops even though the driver refused to destroy the stream.
  EXPECT_EQ(ctx->stream_count(), 0u);
  EXPECT_EQ(ctx->bind_to_thread().error(), DriverError(400u));
  EXPECT_TRUE(ctx->bind_to_thread().ok());
}

TEST_F(Context, ReleaseStepsLeaveAPendingErrorPending) {
  // new_stream() reports this error and thereby clears it, so it has to be recorded again for the
  // event half of the test.
  ctx->record_err(DriverError(719u));
  { auto s = ctx->new_stream(); EXPECT_EQ(s.error(), DriverError(719u)); }
  ctx->record_err(DriverError(719u));
  {
    // Made with the raw driver call, since going through the context would bind, report the
    // pending error and clear it.
    auto e = ombrix::driver::result::event::create(2);
    CudaEvent owned(ctx, *e);
  }  // the event's release binds without reporting
  EXPECT_EQ(calls("cuEventDestroy_v2"), 1u);
  // Still there after the release. Had the destructor used the reporting bind, the error would
  // have been lost with nobody to receive it.
  EXPECT_EQ(ctx->check_err().error(), DriverError(719u));
}

TEST_F(Context, NewStreamSynchronisesOnceForkNever) {
  {
    // The first extra stream switches the context to multi-stream mode and synchronises; the
    // second finds the mode already on and does not.
    auto a = ctx->new_stream();
    ASSERT_TRUE(a.ok());
    EXPECT_TRUE(ctx->is_in_multi_stream_mode());
    auto b = ctx->new_stream();
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(ctx->stream_count(), 2u);
    EXPECT_EQ(calls("cuCtxSynchronize"), 1u);
    EXPECT_EQ(calls("cuStreamCreate"), 2u);
  }
  EXPECT_EQ(ctx->stream_count(), 0u);
  EXPECT_EQ(calls("cuStreamDestroy_v2"), 2u);
  simdev_reset();
  {
    auto base = ctx->default_stream();
    // A fork is counted like a new stream but orders itself after its parent with an event, so it
    // needs no synchronise of the whole context.
    auto f1 = base->fork();
    ASSERT_TRUE(f1.ok()) << f1.error();
    auto f2 = (*f1)->fork();
    ASSERT_TRUE(f2.ok());
    EXPECT_EQ(ctx->stream_count(), 2u);
    // Each fork joins its parent: an event recorded there, waited for on the new stream.
    EXPECT_EQ(calls("cuEventRecord"), 2u);
    EXPECT_EQ(calls("cuStreamWaitEvent"), 2u);
    // The joining events are temporary: both are already destroyed while the forked streams are
    // still alive.
    EXPECT_EQ(calls("cuEventDestroy_v2"), 2u);
  }
  EXPECT_EQ(calls("cuCtxSynchronize"), 0u);
  EXPECT_EQ(ctx->stream_count(), 0u);
}

TEST_F(Context, NewStreamWithoutEventTrackingDoesNotSynchronise) {
  // Without event tracking even the first extra stream skips the synchronise.
  ctx->disable_event_tracking();
  auto a = ctx->new_stream();
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(calls("cuCtxSynchronize"), 0u);
}

TEST_F(Context, FailedStreamCreationLeavesTheCountAlone) {
  simdev_fault_nth("cuStreamCreate", 1, 2);
  EXPECT_EQ(ctx->new_stream().error(), DriverError(2u));
  // An injected fault fires once, so it is set again for the fork.
  simdev_fault_nth("cuStreamCreate", 1, 2);
  EXPECT_EQ(ctx->default_stream()->fork().error(), DriverError(2u));
  EXPECT_EQ(ctx->stream_count(), 0u);
  EXPECT_FALSE(ctx->is_in_multi_stream_mode());
}

TEST_F(Context, AFailedForkJoinReleasesTheNewStream) {
  simdev_fault_nth("cuStreamWaitEvent", 1, 400);
  auto f = ctx->default_stream()->fork();
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error(), DriverError(400u));
  // The stream already existed when the join failed, so it must be destroyed and its count given
  // back before the error is returned.
  EXPECT_EQ(calls("cuStreamDestroy_v2"), 1u);
  EXPECT_EQ(ctx->stream_count(), 0u);
}

TEST_F(Context, DefaultAndFuelCheckStreamsTouchNothing) {
  {
    auto plain = ctx->default_stream();
    auto fuel = ctx->fuel_check_stream();
    EXPECT_FALSE(plain->fuel_check());
    EXPECT_TRUE(fuel->fuel_check());
    EXPECT_EQ(plain->stream_handle(), nullptr);
    EXPECT_EQ(ctx->stream_count(), 0u);
    // The test's own handle plus one held by each of the two streams.
    EXPECT_EQ(ctx.strong_count(), 3u);
  }
  // Read after both streams are gone, so it covers their release as well: the driver's default
  // stream is never created or destroyed.
  EXPECT_EQ(simdev_total_calls(), 0u);
  EXPECT_EQ(ctx.strong_count(), 1u);
}

class TwoContexts : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    auto made = CudaContext::create(1);
    ASSERT_TRUE(made.ok());
    other = std::move(made).value();
    // Creating the second context bound it to this thread, so the first is made current again
    // before the counts are cleared.
    ASSERT_TRUE(ctx->bind_to_thread().ok());
    simdev_reset();
  }
  Handle<CudaContext> other;
};

TEST_F(TwoContexts, WaitRecordAndElapsedRefuseAnotherContextWithoutACall) {
  auto theirs = other->new_event();
  // Each of these creations binds its own context, so ctx, used last, is the current one
  // afterwards.
  auto mine = ctx->new_event(0u);
  ASSERT_TRUE(theirs.ok() && mine.ok());
  auto stream = ctx->default_stream();
  simdev_reset();
  // 201 is the invalid-context error. It comes from comparing the two contexts, before the driver
  // is asked.
  EXPECT_EQ(stream->wait(*theirs).error(), DriverError(201u));
  EXPECT_EQ(theirs->record(*stream).error(), DriverError(201u));
  EXPECT_EQ(mine->elapsed_ms(*theirs).error(), DriverError(201u));
  EXPECT_EQ(simdev_total_calls(), 0u);
  // The same context: the calls happen.
  EXPECT_TRUE(stream->wait(*mine).ok());
  EXPECT_EQ(calls("cuStreamWaitEvent"), 1u);
}

TEST_F(TwoContexts, EqualityIsByDeviceHandleAndOrdinal) {
  EXPECT_FALSE(*ctx == *other);
  // A second object for device 0: the comparison looks at the device, not at the identity of the
  // object.
  auto again = CudaContext::create(0);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(*ctx == **again);  // the same primary context
}

TEST_F(Context, AFaultInsideTheWriteLockPoisonsItForEveryLaterUser) {
  // Tracking must be on for an allocation to take the usage lock; a limit of 0 counts without
  // refusing.
  ctx->enable_memory_tracking(0);
  auto stream = ctx->default_stream();
  // The exception leaves the closure with the value half updated, so the lock marks it as no
  // longer reliable and passes the exception on.
  EXPECT_THROW(ctx->device_memory_in_use().with_write([](std::uint64_t& v) {
    v = 12;
    throw std::runtime_error("half-way");
  }),
               std::runtime_error);
  EXPECT_TRUE(ctx->device_memory_in_use().is_poisoned());
  try {
    (void)stream->alloc<float>(4);
    FAIL() << "no fault";
  } catch (const ombrix::Panic& p) {
    EXPECT_STREQ(p.what(), PoisonRwLock<int>::kPoisoned);
  }
  EXPECT_THROW((void)ctx->get_device_memory_usage(), ombrix::Panic);
  // The usage is reserved before the driver is called, so the fault leaves no device memory
  // behind.
  EXPECT_EQ(live_device_allocations(), 0u);
  // A fault under the read lock does not poison.
  EXPECT_THROW(ctx->host_memory_in_use().with_read([](const std::uint64_t&) -> int { throw 1; }), int);
  // Host usage has a lock of its own, so the poisoned device count does not affect it.
  EXPECT_EQ(ctx->get_host_memory_usage(), 0u);
}

// Host-made objects run their hook as their release and make no driver call.
TEST(HostMadeObjects, ReleaseThroughTheirHooks) {
  // Declared outside the scope because the hooks write to it while the handles are being
  // destroyed.
  std::vector<std::string> log;
  // The hook gets the log back through its untyped first argument.
  auto record = [](void* arg, const void*) { static_cast<std::vector<std::string>*>(arg)->push_back("x"); };
  simdev_reset();
  {
    auto c = Handle<CudaContext>::make(0, nullptr, ReleaseHook{record, &log});
    auto s = Handle<CudaStream>::make(c, nullptr, ReleaseHook{record, &log});
    auto m = Handle<CudaModule>::make(c, nullptr);
    auto d = c->default_stream();
  }
  // One entry from the context and one from the stream. The module was made without a hook, so it
  // adds none, and neither does the default stream.
  EXPECT_EQ(log.size(), 2u);
  EXPECT_EQ(simdev_total_calls(), 0u);
}

}  // namespace
}  // namespace driver_test
