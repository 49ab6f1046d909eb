// Failure sweep over a fuel-checked launch: the k-th driver call of the run fails, for
// k = 1, 2, ... until a run injects nothing. Each injected failure must come back as the
// error of an operation or as the context's stored error, nothing may crash, and once the
// run's objects are gone the simulated device holds no buffer of it (except one whose free
// itself was made to fail, which nothing can retry).
#include "support.hpp"

namespace launch_test {
namespace {

enum class SweepMode { OneStream, SeveralStreams, Timed };
void PrintTo(SweepMode m, std::ostream* os) { *os << static_cast<int>(m); }

// Upload, zeroed output, a fuel-checked saxpy, download.
bool run(const Handle<CudaContext>& ctx, const Handle<CudaModule>& module, SweepMode mode) {
  bool returned_error = false;
  auto note = [&](const auto& r) {
    if (!r.ok()) returned_error = true;
    return r.ok();
  };
  Handle<CudaStream> side;
  if (mode == SweepMode::SeveralStreams) {
    auto forked = ctx->default_stream()->fork();
    if (!note(forked)) return returned_error;
    side = std::move(forked).value();
  }
  Handle<CudaStream> s = ctx->fuel_check_stream();
  auto saxpy = module->load_function("saxpy");
  if (!note(saxpy)) return returned_error;
  const std::vector<float> hx(256, 1.5f);
  auto x = s->memcpy_stod(hx);
  if (!note(x)) return returned_error;
  auto y = s->alloc_zeros<float>(256);
  if (!note(y)) return returned_error;
  const float a = 2;
  const unsigned n = 256;
  LaunchArgs args = s->launch_builder(*saxpy);
  args.arg(a).arg(std::as_const(*x)).arg(*y).arg(n);
  if (mode == SweepMode::Timed) args.record_timing();
  auto launched = args.launch(LaunchConfig{{2, 1, 1}, {128, 1, 1}, 0});
  if (!note(launched)) return returned_error;
  auto out = s->memcpy_dtov(*y);
  if (!note(out)) return returned_error;
  if (*out != std::vector<float>(256, 3.0f)) ADD_FAILURE() << "wrong result without a failure";
  return returned_error;
}

class LaunchSweep : public ModuleTest, public testing::WithParamInterface<SweepMode> {};

TEST_P(LaunchSweep, EveryInjectedFailureComesBackAndNothingLeaks) {
  std::uint64_t k = 1, leaked = 0;
  for (;; ++k) {
    ASSERT_LT(k, 1000u) << "the sweep does not end";
    set_fuel_account(3);
    simdev_reset();
    simdev_fault_any_nth(k, kInjected);
    const bool returned_error = run(ctx, module, GetParam());
    const bool fired = simdev_faults_fired() != 0;
    const std::vector<std::string> log = call_log();
    simdev_fault_clear();
    auto stored = ctx->check_err();
    if (!fired) {
      EXPECT_FALSE(returned_error) << "k=" << k;
      EXPECT_TRUE(stored.ok()) << "k=" << k;
      break;
    }
    const std::string failed = log.size() >= k ? log[k - 1] : "?";
    EXPECT_TRUE(returned_error || !stored.ok()) << "k=" << k << " " << failed << " was lost";
    if (!stored.ok()) EXPECT_EQ(stored.error(), DriverError(sys::CUDA_ERROR_LAUNCH_FAILED));
    if (failed == "cuMemFreeAsync") ++leaked;
    ASSERT_TRUE(ctx->synchronize().ok()) << "k=" << k;
    EXPECT_EQ(live_device_allocations(), baseline_allocations + leaked) << "k=" << k << " " << failed;
    EXPECT_EQ(ctx->stream_count(), 0u) << "k=" << k << " " << failed;
  }
  EXPECT_GT(k, 20u) << "a fuel-checked launch makes well over twenty driver calls";
  // The frees that were made to fail left their buffers; nothing else may stay. The
  // fixture's own check allows for them.
  baseline_allocations += leaked;
}

INSTANTIATE_TEST_SUITE_P(Modes, LaunchSweep,
                         testing::Values(SweepMode::OneStream, SweepMode::SeveralStreams, SweepMode::Timed),
                         [](const auto& info) {
                           switch (info.param) {
                             case SweepMode::OneStream: return "OneStream";
                             case SweepMode::SeveralStreams: return "SeveralStreams";
                             case SweepMode::Timed: return "Timed";
                           }
                           return "?";
                         });

}  // namespace
}  // namespace launch_test
