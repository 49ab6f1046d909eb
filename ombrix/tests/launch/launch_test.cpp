// The launch builder: what a launch computes, the event rules of its buffer arguments on
// one and on several streams, optional timing events, and the function queries.
#include <cmath>
#include <utility>

#include "ombrix/driver/sys/sys.hpp"
#include "support.hpp"

namespace launch_test {
namespace {

// Not a multiple of the block size, so the last block is only partly used: (1000 + 127) / 128 = 8
// blocks of 128 threads make 1024 threads, 24 more than there are elements. The launches therefore
// pass n to the kernel as well.
constexpr unsigned kN = 1000;
const LaunchConfig kSaxpyConfig{{(kN + 127) / 128, 1, 1}, {128, 1, 1}, 0};

// The inputs are whole numbers, and the results stay within a few thousand (at most 3 * 1000 + 499
// = 3499), where float is exact. That is why the tests can compare with ASSERT_EQ instead of a
// tolerance.
std::vector<float> iota_floats(float from) {
  std::vector<float> v(kN);
  for (unsigned i = 0; i < kN; ++i) v[i] = from + static_cast<float>(i);
  return v;
}

using LaunchTest = ModuleTest;

// Both buffers are read back: y must hold the result, for example 3 * 1 + (-500) = -497 at index
// 0, and x must equal what was uploaded.
TEST_F(LaunchTest, SaxpyComputesOnTheDeviceAndLeavesTheInputAlone) {
  Handle<CudaStream> s = ctx->default_stream();
  const auto hx = iota_floats(1), hy = iota_floats(-500);
  auto x = s->memcpy_stod(hx).value();
  auto y = s->memcpy_stod(hy).value();
  const float a = 3;
  const unsigned n = kN;
  const CudaFunction saxpy = function("saxpy");
  // The arguments are positional and must follow the kernel's order a, x, y, n. std::as_const
  // selects the read-only form for x, while the plain y is taken as written.
  auto r = s->launch_builder(saxpy).arg(a).arg(std::as_const(x)).arg(y).arg(n).launch(kSaxpyConfig);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->has_value()) << "an untimed launch returns no events";
  const auto out = s->memcpy_dtov(y).value();
  const auto in = s->memcpy_dtov(x).value();
  for (unsigned i = 0; i < kN; ++i) ASSERT_EQ(out[i], a * hx[i] + hy[i]) << i;
  EXPECT_EQ(in, hx);
}

// Which events a launch of saxpy(a, x read-only, y written, n) waits for and records.
struct EventRow {
  // Also becomes the test's name suffix, so it must be unique among the rows and hold only
  // characters that GoogleTest accepts in a name.
  const char* name;
  bool several_streams;
  bool event_tracking;
  // Expected waits and records, as buffer/event pairs: "xw" is x's write event.
  std::vector<std::string> waits, records;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in failure
// messages instead of its raw bytes.
void PrintTo(const EventRow& row, std::ostream* os) { *os << row.name; }

class EventRules : public ModuleTest, public testing::WithParamInterface<EventRow> {};

// The builder's event lists are checked first, then the driver calls that the launch really makes,
// then the computed values, so a row fails at the stage that broke its rule.
TEST_P(EventRules, LaunchWaitsAndRecordsByTheArgumentForms) {
  const EventRow& row = GetParam();
  // Switched off before a stream is forked or a buffer is made, so the whole case runs under one
  // setting.
  if (!row.event_tracking) ctx->disable_event_tracking();
  Handle<CudaStream> other;
  // Forking is what puts the context into multi-stream mode, which the assertion below confirms.
  // The handle stays in a local variable, so the forked stream lives until the end of the test.
  if (row.several_streams) other = ctx->default_stream()->fork().value();
  Handle<CudaStream> s = row.several_streams ? other : ctx->default_stream();
  ASSERT_EQ(ctx->is_in_multi_stream_mode(), row.several_streams);

  const auto hx = iota_floats(1), hy = iota_floats(2);
  auto x = s->memcpy_stod(hx).value();
  auto y = s->memcpy_stod(hy).value();
  const float a = 2;
  const unsigned n = kN;
  const CudaFunction saxpy = function("saxpy");
  // The builder is kept in a variable, not chained straight into launch, so that its waits,
  // records and argument pointers can be inspected first.
  LaunchArgs args = s->launch_builder(saxpy);
  args.arg(a).arg(std::as_const(x)).arg(y).arg(n);

  // Events are identified by address. An event that belongs to neither buffer becomes "?", which
  // matches no row and so fails the comparison.
  auto name_of = [&](const CudaEvent* e) -> std::string {
    if (e == x.read_event()) return "xr";
    if (e == x.write_event()) return "xw";
    if (e == y.read_event()) return "yr";
    if (e == y.write_event()) return "yw";
    return "?";
  };
  std::vector<std::string> waits, records;
  for (const CudaEvent* e : args.wait_events()) waits.push_back(name_of(e));
  for (const CudaEvent* e : args.record_events()) records.push_back(name_of(e));
  EXPECT_EQ(waits, row.waits);
  EXPECT_EQ(records, row.records);
  // There is one entry for each of a, x, y and n. For a buffer the entry is the address of the
  // variable holding the device pointer, not the device pointer itself, because cuLaunchKernel
  // takes pointers to the argument values.
  ASSERT_EQ(args.args().size(), 4u);
  EXPECT_EQ(args.args()[1], static_cast<const void*>(x.device_ptr_address()));
  EXPECT_EQ(args.args()[2], static_cast<const void*>(y.device_ptr_address()));

  // Drops the calls made by the uploads and the function lookup, so the log below holds the launch
  // alone.
  simdev_reset();
  auto r = args.launch(kSaxpyConfig);
  ASSERT_TRUE(r.ok()) << r.error();
  // Builds the required order: all waits, then the kernel, then all records. The SeveralStreams
  // row gives 3 waits + 1 launch + 2 records = 6 calls. cuEventCreate is in the filter but not in
  // this list, so a launch that created an event would fail.
  std::vector<std::string> expected(row.waits.size(), "cuStreamWaitEvent");
  expected.push_back("cuLaunchKernel");
  expected.insert(expected.end(), row.records.size(), "cuEventRecord");
  EXPECT_EQ(call_log_of({"cuStreamWaitEvent", "cuLaunchKernel", "cuEventRecord", "cuEventCreate"}),
            expected);
  if (!row.several_streams) {
    // On one stream the launch is the binding check and the kernel, nothing else.
    EXPECT_EQ(call_log(), (std::vector<std::string>{"cuCtxGetCurrent", "cuLaunchKernel"}));
  }
  const auto out = s->memcpy_dtov(y).value();
  for (unsigned i = 0; i < kN; ++i) ASSERT_EQ(out[i], a * hx[i] + hy[i]) << i;
}

// Reads may overlap, so x waits only for its last write and records a read. The written y must
// wait for earlier reads and writes, and records a write. With a single stream, or with tracking
// off, both lists are empty.
INSTANTIATE_TEST_SUITE_P(
    Rows, EventRules,
    testing::Values(EventRow{"OneStream", false, true, {}, {}},
                    EventRow{"SeveralStreams", true, true, {"xw", "yr", "yw"}, {"xr", "yw"}},
                    EventRow{"SeveralStreamsNoEvents", true, false, {}, {}},
                    EventRow{"OneStreamNoEvents", false, false, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The exact call order matters here: the start event is created and recorded before the kernel,
// and the end event is not even created until the kernel has been launched.
TEST_F(LaunchTest, TimedLaunchRecordsAroundTheKernelAndReturnsBothEvents) {
  Handle<CudaStream> s = ctx->default_stream();
  const CudaFunction empty = function("empty_kernel");
  simdev_reset();
  auto r = s->launch_builder(empty).record_timing().launch(LaunchConfig{});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(call_log_of({"cuEventCreate", "cuEventRecord", "cuLaunchKernel"}),
            (std::vector<std::string>{"cuEventCreate", "cuEventRecord", "cuLaunchKernel",
                                      "cuEventCreate", "cuEventRecord"}));
  // The first dereference unwraps the driver result, the second the optional pair of events. Only
  // success of the time query is checked, since the duration itself is not predictable.
  auto& [start, end] = **r;
  auto ms = start.elapsed_ms(end);
  EXPECT_TRUE(ms.ok()) << ms.error();
}

TEST_F(LaunchTest, FailedKernelLaunchIsReturnedAndReleasesTheStartEvent) {
  Handle<CudaStream> s = ctx->default_stream();
  const CudaFunction empty = function("empty_kernel");
  // Strikes the first kernel launch, by which time the start event already exists and has to be
  // cleaned up.
  simdev_fault_nth("cuLaunchKernel", 1, kInjected);
  auto r = s->launch_builder(empty).record_timing().launch(LaunchConfig{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), DriverError(sys::CUDA_ERROR_LAUNCH_FAILED));
  EXPECT_EQ(simdev_calls("cuEventCreate"), 1u) << "no end event after a failed launch";
  EXPECT_EQ(simdev_calls("cuEventDestroy_v2"), 1u) << "the start event must be released";
}

// Needs the forked stream, because on a single stream a launch waits for no events and the fault
// would never fire.
TEST_F(LaunchTest, FailedWaitStopsTheLaunchBeforeTheKernel) {
  Handle<CudaStream> other = ctx->default_stream()->fork().value();
  auto y = other->alloc_zeros<float>(kN).value();
  const CudaFunction fill = function("fill_u32");
  // Arguments reach the driver as untyped pointers, so the C++ type of each variable must have the
  // width of the kernel's parameter; here the count is 64-bit and the fill value 32-bit.
  const unsigned long long n = kN;
  const unsigned v = 7;
  // The allocation may have made calls of its own. Resetting after it lets the fault below count
  // waits from the start of the launch.
  simdev_reset();
  // The written y brings two waits, one for its read event and one for its write event. The first
  // succeeds and the second fails, so the launch must also stop partway through the waits of one
  // argument.
  simdev_fault_nth("cuStreamWaitEvent", 2, kInjected);
  auto r = other->launch_builder(fill).arg(y).arg(n).arg(v).launch(kSaxpyConfig);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), DriverError(sys::CUDA_ERROR_LAUNCH_FAILED));
  EXPECT_EQ(simdev_calls("cuLaunchKernel"), 0u);
  EXPECT_EQ(simdev_calls("cuEventRecord"), 0u);
}

// The function is looked up before the error is stored and the counts are reset, so the zero total
// below covers the launch alone. Reporting the error also takes it out of the context, which is
// why the second launch succeeds.
TEST_F(LaunchTest, StoredErrorIsReportedByTheLaunchBeforeAnyDriverCall) {
  Handle<CudaStream> s = ctx->default_stream();
  const CudaFunction empty = function("empty_kernel");
  ctx->record_err(DriverError(sys::CUDA_ERROR_ILLEGAL_ADDRESS));
  simdev_reset();
  auto r = s->launch_builder(empty).launch(LaunchConfig{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), DriverError(sys::CUDA_ERROR_ILLEGAL_ADDRESS));
  EXPECT_EQ(simdev_total_calls(), 0u);
  EXPECT_TRUE(s->launch_builder(empty).launch(LaunchConfig{}).ok()) << "reported once only";
}

// A launch on a stream without the fuel check runs nothing after the kernel and leaves
// the layer's fuel account alone.
enum class PlainStream { Default, New };
void PrintTo(PlainStream p, std::ostream* os) { *os << (p == PlainStream::Default ? "Default" : "New"); }

class NoFuelCheck : public ModuleTest, public testing::WithParamInterface<PlainStream> {};

TEST_P(NoFuelCheck, PlainStreamsRunNoCheck) {
  Handle<CudaStream> s =
      GetParam() == PlainStream::Default ? ctx->default_stream() : ctx->new_stream().value();
  // A precondition of the case: if either stream carried the fuel check, the expectations below
  // would not apply.
  ASSERT_FALSE(s->fuel_check());
  const CudaFunction empty = function("empty_kernel");
  // A nonzero value makes any change visible, whether the account is taken, cleared or added to.
  // The fixture sets it back to 0 in TearDown.
  set_fuel_account(4321);
  simdev_reset();
  auto r = s->launch_builder(empty).launch(LaunchConfig{});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(simdev_calls("cuLaunchKernel"), 1u);
  // The test's own lookup of empty_kernel came before the reset, so a lookup counted here could
  // only come from the launch. The next line likewise rules out an asynchronous read-back of a
  // result.
  EXPECT_EQ(simdev_calls("cuModuleGetFunction"), 0u);
  EXPECT_EQ(simdev_calls("cuMemcpyDtoHAsync_v2"), 0u);
  EXPECT_EQ(fuel_account(), 4321u);
}

INSTANTIATE_TEST_SUITE_P(Streams, NoFuelCheck, testing::Values(PlainStream::Default, PlainStream::New),
                         [](const auto& info) {
                           return info.param == PlainStream::Default ? "Default" : "New";
                         });

// The function queries pass their arguments through unchanged: each is compared with the
// same driver call made directly.
TEST_F(LaunchTest, FunctionQueriesMatchTheDriver) {
  namespace drv = ombrix::driver::sys::loaded;
  const CudaFunction f = function("saxpy");
  Handle<CudaStream> s = ctx->default_stream();

  // Starts at -1 so that an output the driver left unwritten would not pass for a plausible count.
  int blocks = -1;
  ASSERT_EQ(drv::cuOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(&blocks, f.function_handle(), 256, 0, 0), sys::CUDA_SUCCESS);
  EXPECT_EQ(f.occupancy_max_active_blocks_per_multiprocessor(256, 0).value(), static_cast<std::uint32_t>(blocks));
  // Repeats the query with a nonzero last argument, which shows that the optional flags reach the
  // driver; the call above leaves them at their default and is compared with flags 0.
  ASSERT_EQ(drv::cuOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(&blocks, f.function_handle(), 64, 0, 1), sys::CUDA_SUCCESS);
  EXPECT_EQ(f.occupancy_max_active_blocks_per_multiprocessor(64, 0, 1u).value(), static_cast<std::uint32_t>(blocks));

  int min_grid = -1, block = -1;
  ASSERT_EQ(drv::cuOccupancyMaxPotentialBlockSizeWithFlags(&min_grid, &block, f.function_handle(), nullptr, 0, 512, 0), sys::CUDA_SUCCESS);
  const auto pair = f.occupancy_max_potential_block_size(nullptr, 0, 512).value();
  EXPECT_EQ(pair.first, static_cast<std::uint32_t>(min_grid));
  EXPECT_EQ(pair.second, static_cast<std::uint32_t>(block));
  EXPECT_LE(pair.second, 512u);

  std::size_t smem = 0;
  ASSERT_EQ(drv::cuOccupancyAvailableDynamicSMemPerBlock(&smem, f.function_handle(), 2, 128), sys::CUDA_SUCCESS);
  EXPECT_EQ(f.occupancy_available_dynamic_smem_per_block(2, 128).value(), smem);

  const LaunchConfig cfg{{8, 1, 1}, {128, 1, 1}, 0};
  // Value-initialization zeroes every field not set below, including the shared memory size and
  // the attribute count, so the raw structure describes the same launch as cfg.
  sys::CUlaunchConfig raw{};
  raw.gridDimX = 8, raw.gridDimY = 1, raw.gridDimZ = 1;
  raw.blockDimX = 128, raw.blockDimY = 1, raw.blockDimZ = 1;
  int clusters = -1, cluster_size = -1;
  ASSERT_EQ(drv::cuOccupancyMaxActiveClusters(&clusters, f.function_handle(), &raw), sys::CUDA_SUCCESS);
  EXPECT_EQ(f.occupancy_max_active_clusters(cfg, *s).value(), static_cast<std::uint32_t>(clusters));
  ASSERT_EQ(drv::cuOccupancyMaxPotentialClusterSize(&cluster_size, f.function_handle(), &raw), sys::CUDA_SUCCESS);
  EXPECT_EQ(f.occupancy_max_potential_cluster_size(cfg, *s).value(), static_cast<std::uint32_t>(cluster_size));

  // An invalid block shape comes back as the driver's error.
  const LaunchConfig no_threads{{1, 1, 1}, {0, 1, 1}, 0};
  EXPECT_EQ(f.occupancy_max_active_clusters(no_threads, *s).error(), DriverError(sys::CUDA_ERROR_INVALID_VALUE));

  EXPECT_TRUE(f.set_function_cache_config(sys::CU_FUNC_CACHE_PREFER_L1).ok());
  // The error must be the driver's own, so a value outside the known cache settings is passed on
  // rather than rejected with a panic.
  EXPECT_EQ(f.set_function_cache_config(7).error(), DriverError(sys::CUDA_ERROR_INVALID_VALUE));
  EXPECT_TRUE(f.set_attribute(sys::CU_FUNC_ATTRIBUTE_MAX_DYNAMIC_SHARED_SIZE_BYTES, 1024).ok());
  EXPECT_EQ(f.set_attribute(sys::CU_FUNC_ATTRIBUTE_MAX_DYNAMIC_SHARED_SIZE_BYTES, -1).error(),
            DriverError(sys::CUDA_ERROR_INVALID_VALUE));
  // None of these binds the context.
  EXPECT_EQ(simdev_calls("cuCtxGetCurrent"), 0u);
  // The counts run from the reset at the end of SetUp, so this covers every query and setter
  // above.
  EXPECT_EQ(simdev_calls("cuCtxSetCurrent"), 0u);
}

}  // namespace
}  // namespace launch_test
