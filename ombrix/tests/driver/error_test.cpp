// DriverError's names and texts, and the result operations the edge cases single out.
#include <cstdlib>
#include <sstream>
#include <thread>

#include "ombrix/driver/result/result.hpp"
#include "ombrix/driver/sys/sys.hpp"
#include "support.hpp"

namespace driver_test {
namespace {

namespace result = ombrix::driver::result;

// A status code and the exact text that both to_string() and the stream operator must give for it.
struct Display {
  std::uint32_t code;
  std::string text;
};
class DriverErrorDisplay : public testing::TestWithParam<Display> {};

TEST_P(DriverErrorDisplay, IsTheDebugForm) {
  ASSERT_TRUE(result::init().ok());
  const DriverError e(GetParam().code);
  EXPECT_EQ(e.to_string(), GetParam().text);
  std::ostringstream os;
  os << e;
  EXPECT_EQ(os.str(), GetParam().text);
  EXPECT_EQ(e.code(), static_cast<sys::CUresult>(GetParam().code));
}
// The text is the code's name followed by its description. A code the driver cannot name, such as
// 12345, is printed as the number with the fallback description.
INSTANTIATE_TEST_SUITE_P(
    Codes, DriverErrorDisplay,
    testing::Values(
        Display{1000, "DriverError(NUVO_ERROR_OUT_OF_FUEL, \"ran out of fuel\")"},
        Display{1, "DriverError(CUDA_ERROR_INVALID_VALUE, \"invalid argument\")"},
        Display{201, "DriverError(CUDA_ERROR_INVALID_CONTEXT, \"invalid device context\")"},
        Display{999, "DriverError(CUDA_ERROR_UNKNOWN, \"unknown error\")"},
        // Codes nobody publishes: kept unchanged, described by the fallback text.
        Display{3, "DriverError(CUDA_ERROR_NOT_INITIALIZED, \"initialization error\")"},
        Display{12345, "DriverError(12345, \"<Failure when calling cuGetErrorString()>\")"},
        Display{1001, "DriverError(1001, \"<Failure when calling cuGetErrorString()>\")"}));

TEST(DriverErrorTexts, OutOfFuelIsAnsweredWithoutTheDriver) {
  ASSERT_TRUE(result::init().ok());
  // Drops the calls made by init(), so the total below counts the lookups alone.
  simdev_reset();
  const DriverError fuel(1000u);
  EXPECT_STREQ(*fuel.error_name(), "NUVO_ERROR_OUT_OF_FUEL");
  EXPECT_STREQ(*fuel.error_string(), "ran out of fuel");
  (void)fuel.to_string();
  // Covers the name, the description and to_string() together: code 1000 belongs to this library,
  // and the driver is not asked about it.
  EXPECT_EQ(simdev_total_calls(), 0u);
}

TEST(DriverErrorTexts, DriverTextsAndTheLookupsOwnFailure) {
  ASSERT_TRUE(result::init().ok());
  EXPECT_STREQ(*DriverError(2u).error_name(), "CUDA_ERROR_OUT_OF_MEMORY");
  EXPECT_STREQ(*DriverError(2u).error_string(), "out of memory");
  // The driver cannot name 4242: the lookup's own status comes back.
  auto name = DriverError(4242u).error_name();
  ASSERT_FALSE(name);
  // The error is the status of the failed lookup, 1, and not the code 4242 that was being looked
  // up.
  EXPECT_EQ(name.error(), DriverError(1u));
  simdev_reset();
  simdev_fault_nth("cuGetErrorString", 1, 3);
  auto text = DriverError(2u).error_string();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), DriverError(3u));
  // The first fault was used up by error_string(), so it is set again for to_string().
  simdev_fault_nth("cuGetErrorString", 1, 3);
  // to_string() cannot fail: it keeps the name it did find and puts the fallback text in place of
  // the missing description.
  EXPECT_EQ(DriverError(2u).to_string(),
            "DriverError(CUDA_ERROR_OUT_OF_MEMORY, \"<Failure when calling cuGetErrorString()>\")");
  simdev_fault_clear();
}

// Every failure status reaches the caller unchanged, whatever the code.
class StatusUnchanged : public testing::TestWithParam<int> {};
TEST_P(StatusUnchanged, ReachesTheCaller) {
  ASSERT_TRUE(result::init().ok());
  simdev_reset();
  simdev_fault_nth("cuDeviceGetCount", 1, GetParam());
  auto n = result::device::get_count();
  ASSERT_FALSE(n);
  // Compared as plain integers, since a value such as 77777 has no enumerator and must still pass
  // through unaltered.
  EXPECT_EQ(static_cast<int>(n.error().code()), GetParam());
  simdev_fault_clear();
  // With the fault gone the same query succeeds, so the failure was not remembered.
  EXPECT_EQ(*result::device::get_count(), 2);  // SIMDEV_DEVICES=2
}
INSTANTIATE_TEST_SUITE_P(Codes, StatusUnchanged, testing::Values(1, 100, 700, 999, 1000, 77777));

TEST(CurrentContext, NothingCurrentIsAbsentNotAnError) {
  ASSERT_TRUE(result::init().ok());
  // Run on a new thread because the current context is kept per thread, and an earlier test may
  // have left one bound on the main thread.
  std::thread([] {
    auto cur = result::ctx::get_current();
    ASSERT_TRUE(cur.ok()) << cur.error();
    // The result has two layers: the call succeeded, and the optional inside it is empty.
    EXPECT_FALSE(cur->has_value());
  }).join();
}

TEST(CurrentContext, PresentOnceBound) {
  auto ctx = CudaContext::create(0);
  ASSERT_TRUE(ctx.ok());
  auto cur = result::ctx::get_current();
  ASSERT_TRUE(cur.ok());
  ASSERT_TRUE(cur->has_value());
  EXPECT_EQ(**cur, (*ctx)->context_handle());
}

TEST(DeviceQueries, MemoryInfoIsFreeThenTotal) {
  auto ctx = CudaContext::create(0);
  ASSERT_TRUE(ctx.ok());
  auto total = result::device::total_mem((*ctx)->device_handle());
  auto stream = (*ctx)->default_stream();
  // Kept alive until the memory query, so that its 1 << 20 bytes are in use when the free amount
  // is read.
  auto buffer = stream->alloc<std::uint8_t>(1 << 20);
  ASSERT_TRUE(buffer.ok());
  auto info = result::mem_get_info();
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->second, *total);
  // Free memory plus this buffer cannot exceed the total. With the pair in the wrong order, the
  // total plus 1 MiB would be larger than the free amount and the check would fail.
  EXPECT_LE(info->first + (1u << 20), info->second);
}

// The name the driver writes, invalid UTF-8 and all (a child process: the simulated
// device reads its name when it starts).
TEST(DeviceQueries, NameFromTheDriverReplacesInvalidUtf8) {
  // The lone byte FF is not valid UTF-8 and becomes the replacement character, EF BF BD, while the
  // valid sequence E2 82 AC is kept. The child exits with 0 on a match, 1 on a wrong name and 2 if
  // no context could be made.
  EXPECT_EXIT(
      {
        setenv("SIMDEV_NAME", "Sim\xFF GPU \xE2\x82\xAC", 1);
        auto ctx = CudaContext::create(0);
        if (!ctx) std::_Exit(2);
        auto name = (*ctx)->name();
        std::_Exit(name.ok() && *name == "Sim\xEF\xBF\xBD GPU \xE2\x82\xAC" ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(DeviceQueries, ElapsedTimeIsTheDriversMilliseconds) {
  auto ctx = CudaContext::create(0);
  ASSERT_TRUE(ctx.ok());
  auto stream = (*ctx)->default_stream();
  auto a = stream->record_event(0u);  // timing on
  auto b = stream->record_event(0u);
  ASSERT_TRUE(a.ok() && b.ok());
  auto ms = a->elapsed_ms(*b);
  ASSERT_TRUE(ms.ok()) << ms.error();
  float direct = -1;
  // Asks the driver directly for the same pair of events, so the wrapper's value is compared with
  // the driver's own and any change of unit would show.
  ASSERT_EQ(ombrix::driver::sys::loaded::cuEventElapsedTime(&direct, a->event_handle(), b->event_handle()),
            sys::CUDA_SUCCESS);
  EXPECT_GE(*ms, 0.0f);
  EXPECT_FLOAT_EQ(*ms, direct);
  // The driver gives an elapsed time only when both events have completed, so the later one must
  // report completion here.
  EXPECT_TRUE(b->is_complete());
}

}  // namespace
}  // namespace driver_test
