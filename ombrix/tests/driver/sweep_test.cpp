// Failure sweep: the k-th driver call of a run of buffer operations fails, for k = 1, 2, ...
// until a run injects nothing. Every injected failure must come back, either as the
// error of an operation or as the context's stored error; nothing may crash; and once the
// objects are gone the simulated device holds no buffer (except the one whose free itself
// was made to fail) and the tracked usage is back to zero.
#include <string>

#include "support.hpp"

namespace driver_test {
namespace {

enum class Mode { OneStream, ForkedStream, NoEventTracking };

struct Outcome {
  bool returned_error = false;
};

// One run: zeroed buffer, upload, download, on a stream of the given mode.
Outcome run_operations(const Handle<CudaContext>& ctx, Mode mode) {
  Outcome out;
  auto note = [&](const auto& r) {
    if (!r.ok()) out.returned_error = true;
    return r.ok();
  };
  Handle<CudaStream> stream = ctx->default_stream();
  if (mode == Mode::ForkedStream) {
    auto forked = stream->fork();
    if (!note(forked)) return out;
    stream = std::move(forked).value();
  }
  auto zeros = stream->alloc_zeros<float>(64);
  if (!note(zeros)) return out;
  const std::vector<std::uint64_t> values{1, 2, 3, 5, 8, 13};
  auto up = stream->memcpy_stod(values);
  if (!note(up)) return out;
  auto down = stream->memcpy_dtov(*up);
  if (!note(down)) return out;
  if (*down != values) ADD_FAILURE() << "the round trip changed the values";
  auto zeros_back = stream->memcpy_dtov(*zeros);
  note(zeros_back);
  return out;
}

class FailureSweep : public testing::TestWithParam<Mode> {};

TEST_P(FailureSweep, EveryInjectedFailureComesBackAndNothingLeaks) {
  auto made = CudaContext::create(0);
  ASSERT_TRUE(made.ok());
  Handle<CudaContext> ctx = std::move(made).value();
  if (GetParam() == Mode::NoEventTracking) ctx->disable_event_tracking();
  ctx->enable_memory_tracking(0);
  const auto exported = exported_device_memory();

  std::uint64_t k = 1, leaked = 0;
  for (;; ++k) {
    ASSERT_LT(k, 500u) << "the sweep does not end";
    simdev_reset();
    simdev_fault_any_nth(k, static_cast<int>(sys::CUDA_ERROR_LAUNCH_FAILED));
    const Outcome out = run_operations(ctx, GetParam());
    const bool fired = simdev_faults_fired() != 0;
    const std::vector<std::string> log = call_log();
    simdev_fault_clear();
    auto stored = ctx->check_err();
    if (!fired) {
      EXPECT_FALSE(out.returned_error) << "k=" << k;
      EXPECT_TRUE(stored.ok()) << "k=" << k;
      break;
    }
    const std::string failed = log.size() >= k ? log[k - 1] : "?";
    EXPECT_TRUE(out.returned_error || !stored.ok()) << "k=" << k << " " << failed << " was lost";
    if (!stored.ok()) EXPECT_EQ(stored.error(), DriverError(sys::CUDA_ERROR_LAUNCH_FAILED));
    // A free that failed leaves its buffer behind (nothing retries it); its tracked bytes
    // are given back all the same.
    if (failed == "cuMemFreeAsync") ++leaked;
    EXPECT_EQ(live_device_allocations(), leaked) << "k=" << k << " " << failed;
    EXPECT_EQ(ctx->get_device_memory_usage(), 0u) << "k=" << k << " " << failed;
    EXPECT_EQ(exported_device_memory(), exported) << "k=" << k << " " << failed;
    EXPECT_EQ(ctx->stream_count(), 0u) << "k=" << k << " " << failed;
  }
  EXPECT_GT(k, 10u);  // the run makes well over ten driver calls
}

INSTANTIATE_TEST_SUITE_P(Modes, FailureSweep,
                         testing::Values(Mode::OneStream, Mode::ForkedStream, Mode::NoEventTracking));

}  // namespace
}  // namespace driver_test
