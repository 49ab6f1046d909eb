// cuRAND's generator object and the runtime result layer on the simulated device.
#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "ombrix/curand/safe/safe.hpp"
#include "ombrix/driver/safe/core.hpp"
#include "ombrix/runtime/result/result.hpp"
#include "simdev/control.h"

namespace {

using ombrix::Handle;
using ombrix::driver::safe::CudaContext;
namespace cr = ombrix::curand;
namespace rt = ombrix::runtime::result;

// The static local creates the context on the first call and shares it between the tests of this
// process. If the lambda throws, the static stays uninitialized and the next call tries again.
Handle<CudaContext> context() {
  static Handle<CudaContext> ctx = [] {
    auto c = CudaContext::create(0);
    if (!c) throw std::runtime_error("no simulated context: " + c.error().to_string());
    return std::move(*c);
  }();
  return ctx;
}

// Returns the logged call names that begin with the prefix, in log order, so a test can compare
// whole sequences.
std::vector<std::string> calls_with_prefix(const char* prefix) {
  // The first call passes no buffer and just asks for the number of names; the second fills a
  // vector of that size.
  std::vector<const char*> names(simdev_call_log(nullptr, 0));
  names.resize(simdev_call_log(names.data(), names.size()));
  std::vector<std::string> out;
  for (const char* n : names)
    if (std::strncmp(n, prefix, std::strlen(prefix)) == 0) out.emplace_back(n);
  return out;
}

class OnSimdev : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = context();
    // The reset comes after context(), because creating the context may itself make logged calls
    // that the test must not count.
    simdev_reset();
  }
  // A fault that was armed but not reached would otherwise hit the next test.
  void TearDown() override { simdev_fault_clear(); }
  Handle<CudaContext> ctx_;
};

using CudaRngTest = OnSimdev;

TEST_F(CudaRngTest, NewCreatesSetsTheStreamThenSeeds) {
  auto stream = ctx_->new_stream();
  ASSERT_TRUE(stream.ok());
  {
    // The inner block ends the generator's life, so its destroy call is in the log for the last
    // check.
    auto rng = cr::safe::CudaRng::create(42, *stream);
    ASSERT_TRUE(rng.ok()) << rng.error();
    EXPECT_EQ(calls_with_prefix("curand"),
              (std::vector<std::string>{"curandCreateGenerator", "curandSetStream",
                                        "curandSetPseudoRandomGeneratorSeed"}));
  }
  EXPECT_EQ(calls_with_prefix("curand").back(), "curandDestroyGenerator");
}

TEST_F(CudaRngTest, AFailedSeedDestroysTheGenerator) {
  // The arguments are the entry point, which of its coming calls fails, and the status it returns:
  // here the first seed call gives 101. By then the generator exists, so create has to destroy it
  // before it returns the error.
  simdev_fault_nth("curandSetPseudoRandomGeneratorSeed", 1, 101);
  auto rng = cr::safe::CudaRng::create(42, ctx_->default_stream());
  ASSERT_FALSE(rng.ok());
  EXPECT_EQ(rng.error().to_string(), "CurandError(CURAND_STATUS_NOT_INITIALIZED)");
  EXPECT_EQ(simdev_calls("curandDestroyGenerator"), 1u);
}

TEST_F(CudaRngTest, AFailedDestroyOfAnObjectStillInItsResultUnwindsToTheCaller) {
  // Destructors are noexcept by default, and a throw from one would end the process. The result
  // type must therefore pass on the generator's throwing destructor.
  static_assert(!std::is_nothrow_destructible_v<cr::result::CurandResult<cr::safe::CudaRng>>);
  auto stream = ctx_->default_stream();
  const auto refs = stream.strong_count();
  int caught = 0;
  try {
    auto rng = cr::safe::CudaRng::create(42, stream);
    ASSERT_TRUE(rng.ok()) << rng.error();
    // The fault is armed last, so it hits the destroy call made when rng leaves the try block.
    simdev_fault_nth("curandDestroyGenerator", 1, 201);
  } catch (const ombrix::Panic& p) {
    ++caught;
    EXPECT_NE(std::string(p.what()).find(": CurandError(CURAND_STATUS_LAUNCH_FAILURE)"),
              std::string::npos)
        << p.what();
  }
  EXPECT_EQ(caught, 1);
  // The count equals the one taken before create, so the generator gave up its stream reference
  // even though its release threw.
  EXPECT_EQ(stream.strong_count(), refs);
}

TEST_F(CudaRngTest, FillsAreSeededSequencesOnTheDevice) {
  auto stream = ctx_->new_stream();
  ASSERT_TRUE(stream.ok());
  auto rng = cr::safe::CudaRng::create(7, *stream);
  ASSERT_TRUE(rng.ok());
  auto buf = (*stream)->alloc_zeros<float>(1000);
  ASSERT_TRUE(buf.ok());
  auto* out = reinterpret_cast<float*>(buf->device_ptr());
  ASSERT_TRUE(rng->fill_uniform(out, 1000).ok());
  auto first = (*stream)->memcpy_dtov(*buf);
  ASSERT_TRUE(first.ok());
  // cuRAND's uniform floats leave out 0 and include 1, hence the strict lower bound and the
  // open-ended upper one.
  for (float v : *first) ASSERT_TRUE(v > 0.f && v <= 1.f) << v;
  // The same seed and offset give the same values; another offset gives others.
  ASSERT_TRUE(rng->set_seed(7).ok());
  ASSERT_TRUE(rng->set_offset(0).ok());
  ASSERT_TRUE(rng->fill_uniform(out, 1000).ok());
  auto again = (*stream)->memcpy_dtov(*buf);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*first, *again);
  // The first fill took values 0 to 999 of the sequence, so offset 1000 begins just past them.
  ASSERT_TRUE(rng->set_offset(1000).ok());
  ASSERT_TRUE(rng->fill_uniform(out, 1000).ok());
  auto moved = (*stream)->memcpy_dtov(*buf);
  ASSERT_TRUE(moved.ok());
  EXPECT_NE(*first, *moved);

  auto counts = (*stream)->alloc_zeros<unsigned>(512);
  ASSERT_TRUE(counts.ok());
  ASSERT_TRUE(cr::result::poisson_u32(rng->generator(), reinterpret_cast<unsigned*>(counts->device_ptr()),
                                      512, 4.0)
                  .ok());
  auto c = (*stream)->memcpy_dtov(*counts);
  ASSERT_TRUE(c.ok());
  double mean = 0;
  for (unsigned v : *c) mean += v;
  mean /= 512;
  // A Poisson variable with mean 4 has standard deviation 2, so the mean of 512 draws deviates by
  // about 2 / sqrt(512) = 0.09. The tolerance of 0.6 is more than six times that.
  EXPECT_NEAR(mean, 4.0, 0.6);
}

using RuntimeTest = OnSimdev;

TEST_F(RuntimeTest, DeviceQueriesAndMemoryRoundTrip) {
  auto n = rt::device::get_count();
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(*n, 1);
  auto both = rt::get_mem_info();
  ASSERT_TRUE(both.ok()) << both.error();
  EXPECT_LE(both->first, both->second);
  EXPECT_GT(both->second, 0u);
  // The simulated runtime refuses null outputs, as the documented contract allows: the
  // single-figure queries must work there too.
  auto total = rt::device::total_mem();
  ASSERT_TRUE(total.ok()) << total.error();
  EXPECT_EQ(*total, both->second);
  auto free = rt::device::free_mem();
  ASSERT_TRUE(free.ok()) << free.error();
  EXPECT_LE(*free, *total);

  auto s = rt::stream::create(1);
  ASSERT_TRUE(s.ok()) << s.error();
  auto a = rt::malloc_async(*s, 256);
  auto b = rt::malloc_sync(256);
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(rt::memset_d8_async(*a, 0xab, 256, *s).ok());
  ASSERT_TRUE(rt::memcpy_dtod_async(*b, *a, 256, *s).ok());
  // The fill and the copy are queued on the stream, so the host must wait here before it looks at
  // the bytes.
  ASSERT_TRUE(rt::stream::synchronize(*s).ok());
  // The device address is read directly by the host, which works because the device is simulated.
  // Byte 255 is the last of the 256, so a short fill or copy would show.
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(*b)[255], 0xab);
  ASSERT_TRUE(rt::free_async(*a, *s).ok());
  ASSERT_TRUE(rt::free_sync(*b).ok());
  ASSERT_TRUE(rt::stream::destroy(*s).ok());
}

TEST_F(RuntimeTest, AFailingStreamCreateIsAnError) {
  simdev_fault_nth("cudaStreamCreateWithFlags", 1, 2);
  auto s = rt::stream::create(0);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().status(), 2);
  // The comparison stops at the opening quote, since the description that follows is the library's
  // own wording.
  EXPECT_EQ(s.error().to_string().rfind("RuntimeError(cudaErrorMemoryAllocation, \"", 0), 0u)
      << s.error();
}

TEST_F(RuntimeTest, EventsTime) {
  auto start = rt::event::create(0);
  auto end = rt::event::create(0);
  ASSERT_TRUE(start.ok() && end.ok());
  ASSERT_TRUE(rt::event::record(*start, nullptr).ok());
  ASSERT_TRUE(rt::event::record(*end, nullptr).ok());
  // The events are queued on the default stream, given as null. Elapsed time can be read only once
  // both have completed, so the stream is synchronized first.
  ASSERT_TRUE(rt::stream::synchronize(nullptr).ok());
  auto ms = rt::event::elapsed(*start, *end);
  ASSERT_TRUE(ms.ok()) << ms.error();
  EXPECT_GE(*ms, 0.f);
  EXPECT_TRUE(rt::event::destroy(*start).ok());
  EXPECT_TRUE(rt::event::destroy(*end).ok());
}

}  // namespace
