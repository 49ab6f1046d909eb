// The bindings on the simulated device: cuBLAS charges through the result and safe layers,
// products that agree with a reference, the cuBLASLt workspace and its memory account,
// graph capture and replay, external memory and the profiler.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "ombrix/cublas/safe/safe.hpp"
#include "ombrix/cublaslt/safe/safe.hpp"
#include "ombrix/driver/safe/core.hpp"
#include "ombrix/driver/safe/external_memory.hpp"
#include "ombrix/driver/safe/graph.hpp"
#include "ombrix/driver/safe/profiler.hpp"
#include "ombrix/rtsigfuel.hpp"
#include "simdev/control.h"

namespace {

using ombrix::Handle;
using ombrix::driver::DriverError;
using ombrix::driver::safe::CudaContext;
using ombrix::driver::safe::CudaStream;
namespace cb = ombrix::cublas;
namespace lt = ombrix::cublaslt;
namespace ds = ombrix::driver::safe;

// The counters are plain global integers, so they are read through atomic_ref. The tests take a
// value before and after a call and compare the two, because the totals run on from test to test.
std::uint64_t fuel() { return std::atomic_ref<std::uint64_t>(__ombrix_fuel_used).load(); }
std::uint64_t signature() { return std::atomic_ref<std::uint64_t>(__ombrix_runtime_signature).load(); }
std::uint64_t device_memory() {
  return std::atomic_ref<std::uint64_t>(__ombrix_device_memory_used).load();
}

// Created on first use and then shared, so errors stored in the context and its memory account
// outlast a single test.
Handle<CudaContext> context() {
  static Handle<CudaContext> ctx = [] {
    auto c = CudaContext::create(0);
    if (!c) throw std::runtime_error("no simulated context: " + c.error().to_string());
    return std::move(*c);
  }();
  return ctx;
}

class Simdev : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = context();
    // Resetting after context() keeps the calls that create the context out of the counts.
    simdev_reset();
    // check_err hands out the stored error and clears it. An error left by an earlier test thus
    // fails here, before the body runs, and does not confuse a later check.
    ASSERT_TRUE(ctx_->check_err().ok());
  }
  // Clears faults that were armed but not reached, such as the second of two alternative
  // allocation calls.
  void TearDown() override { simdev_fault_clear(); }
  Handle<CudaContext> ctx_;
};

// Column-major m x n = (m x k)(k x n) on the host.
std::vector<float> reference_gemm(int m, int n, int k, float alpha, const std::vector<float>& a,
                                  const std::vector<float>& b, float beta, std::vector<float> c) {
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) {
      // Summing in double keeps the reference's own rounding error well below the 1e-4 that the
      // tests allow.
      double acc = 0;
      // Element (row, column) lies at row + column * rows. With m = 64, row 3 and column 2 of a is
      // a[3 + 2 * 64] = a[131].
      for (int p = 0; p < k; ++p) acc += double(a[i + p * m]) * b[p + j * k];
      // c was passed by value, so the caller's matrix stays as it was. The old value is read even
      // when beta is 0, so c must hold finite numbers in that case too.
      c[i + j * m] = float(alpha * acc + beta * c[i + j * m]);
    }
  return c;
}

// A fixed seed gives the same values on each run, and different seeds keep the operands of one
// test from being equal.
std::vector<float> random_floats(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-1.f, 1.f);
  std::vector<float> v(n);
  for (auto& x : v) x = d(gen);
  return v;
}

// Device addresses are integers, while the BLAS calls take typed pointers. dptr is for inputs and
// mptr for outputs; mptr gives a writable pointer even from a const slice.
template <class T>
const T* dptr(const ds::CudaSlice<T>& s) {
  return reinterpret_cast<const T*>(s.device_ptr());
}
template <class T>
T* mptr(const ds::CudaSlice<T>& s) {
  return reinterpret_cast<T*>(s.device_ptr());
}

// ---- cuBLAS -----------------------------------------------------------------------------

using CudaBlasTest = Simdev;

TEST_F(CudaBlasTest, NewChargesTwoCallsAndSgemmItsProductAndTheResultAgrees) {
  const int m = 64, n = 32, k = 16;
  auto stream = ctx_->new_stream();
  ASSERT_TRUE(stream.ok()) << stream.error();
  const std::uint64_t f0 = fuel();
  auto blas = cb::safe::CudaBlas::create(*stream);
  ASSERT_TRUE(blas.ok()) << blas.error();
  // Creating the object makes two library calls, create and stream binding, at 5 each.
  EXPECT_EQ(fuel() - f0, 10u);
  EXPECT_EQ(simdev_calls("cublasCreate_v2"), 1u);
  EXPECT_EQ(simdev_calls("cublasSetStream_v2"), 1u);

  // The host copies are kept because the device copy of c is overwritten, and the reference needs
  // the original values.
  const auto a = random_floats(m * k, 1), b = random_floats(k * n, 2), c = random_floats(m * n, 3);
  auto da = (*stream)->memcpy_stod(a);
  auto db = (*stream)->memcpy_stod(b);
  auto dc = (*stream)->memcpy_stod(c);
  ASSERT_TRUE(da.ok() && db.ok() && dc.ok());
  const float alpha = 0.5f, beta = 2.0f;
  const std::uint64_t f1 = fuel();
  const std::uint64_t s1 = signature();
  // Neither matrix is transposed and the storage is packed by column, so the leading dimensions
  // are the row counts: m for a, k for b and m for c. alpha and beta are host addresses.
  auto r = cb::result::sgemm(blas->handle(), 0, 0, m, n, k, &alpha, dptr(*da), m, dptr(*db), k,
                             &beta, mptr(*dc), m);
  ASSERT_TRUE(r.ok()) << r.error();
  // The charge is 5 * m * n * k = 5 * 64 * 32 * 16 = 163840, with no flat amount for the call on
  // top.
  EXPECT_EQ(fuel() - f1, 163840u);
  // An entry point's constant goes into the signature by XOR, so XOR with the old value leaves
  // just that constant. This holds when a single charged call lies between the two readings.
  EXPECT_EQ(signature() ^ s1, cb::sys::signature_constant("cublasSgemm_v2"));
  auto out = (*stream)->memcpy_dtov(*dc);
  ASSERT_TRUE(out.ok()) << out.error();
  const auto expected = reference_gemm(m, n, k, alpha, a, b, beta, c);
  for (int i = 0; i < m * n; ++i) ASSERT_NEAR((*out)[i], expected[i], 1e-4f) << i;
}

// With n = 0 the product 5 * 64 * 0 * 16 is 0, yet the call still has to leave its mark in the
// signature. The returned statuses are dropped because the matrices are null and just the
// accounting is of interest.
TEST_F(CudaBlasTest, ZeroDimensionChargesNothingButMixesTheConstantAndTheWideFormChargesFive) {
  auto blas = cb::safe::CudaBlas::create(ctx_->default_stream());
  ASSERT_TRUE(blas.ok());
  const float one = 1.f;
  std::uint64_t f = fuel(), s = signature();
  (void)cb::result::sgemm(blas->handle(), 0, 0, 64, 0, 16, &one, nullptr, 64, nullptr, 16, &one,
                          nullptr, 64);
  EXPECT_EQ(fuel() - f, 0u);
  EXPECT_EQ(signature() ^ s, cb::sys::signature_constant("cublasSgemm_v2"));
  f = fuel();
  s = signature();
  (void)cb::sys::loaded::cublasSgemm_v2_64(blas->handle(), 0, 0, 64, 32, 16, &one, nullptr, 64,
                                            nullptr, 16, &one, nullptr, 64);
  // The dimensions here are not zero, but the wide entry point is charged as a plain call: 5, and
  // not 163840.
  EXPECT_EQ(fuel() - f, 5u);
  EXPECT_EQ(signature() ^ s, cb::sys::signature_constant("cublasSgemm_v2_64"));
  // Two calls of one entry point: the constant goes in twice, the signature is unchanged.
  f = fuel();
  s = signature();
  EXPECT_TRUE(blas->set_pointer_mode(cb::sys::CUBLAS_POINTER_MODE_HOST).ok());
  EXPECT_TRUE(blas->set_pointer_mode(cb::sys::CUBLAS_POINTER_MODE_HOST).ok());
  EXPECT_EQ(signature(), s);
  // Fuel is added and not XORed, so it still shows both calls: 2 * 5 = 10.
  EXPECT_EQ(fuel() - f, 10u);
}

TEST_F(CudaBlasTest, AFailedCreateChargesOneCallAndReleasesTheStream) {
  auto stream = ctx_->default_stream();
  // The count is read while the test holds its own handle, so an equal count later means that the
  // failed create kept no reference.
  const auto refs = stream.strong_count();
  simdev_fault_nth("cublasCreate_v2", 1, 3);
  const std::uint64_t f0 = fuel();
  auto blas = cb::safe::CudaBlas::create(stream);
  ASSERT_FALSE(blas.ok());
  EXPECT_EQ(blas.error().to_string(), "CublasError(CUBLAS_STATUS_ALLOC_FAILED)");
  // Just the create call was charged. The stream binding was not reached, which the last check
  // confirms.
  EXPECT_EQ(fuel() - f0, 5u);
  EXPECT_EQ(stream.strong_count(), refs);
  EXPECT_EQ(simdev_calls("cublasSetStream_v2"), 0u);
}

TEST_F(CudaBlasTest, AFailedStreamBindingDestroysTheNewHandleAndReturnsTheError) {
  auto stream = ctx_->default_stream();
  const auto refs = stream.strong_count();
  // Here create succeeds and the binding fails, so a library handle exists that no object will
  // own. It has to be destroyed before the error is returned, or it would leak.
  simdev_fault_nth("cublasSetStream_v2", 1, 7);
  auto blas = cb::safe::CudaBlas::create(stream);
  ASSERT_FALSE(blas.ok());
  EXPECT_EQ(blas.error().status(), 7);
  EXPECT_EQ(simdev_calls("cublasDestroy_v2"), 1u);
  EXPECT_EQ(stream.strong_count(), refs);
}

TEST_F(CudaBlasTest, APendingContextErrorIsNotReportedByNewButStaysStored) {
  ctx_->record_err(DriverError(700));
  auto blas = cb::safe::CudaBlas::create(ctx_->default_stream());
  ASSERT_TRUE(blas.ok()) << blas.error();
  // The first check_err returns error 700 and clears it, so the second one is ok. Reading it after
  // create shows that create neither returned nor swallowed it.
  auto pending = ctx_->check_err();
  ASSERT_FALSE(pending.ok());
  EXPECT_EQ(pending.error().code(), 700);
  EXPECT_TRUE(ctx_->check_err().ok());
}

TEST_F(CudaBlasTest, SetStreamHoldsTheNewStreamAndPointerModeRoundTrips) {
  auto blas = cb::safe::CudaBlas::create(ctx_->default_stream());
  ASSERT_TRUE(blas.ok());
  auto other = ctx_->new_stream();
  ASSERT_TRUE(other.ok());
  const auto refs = other->strong_count();
  // The binding done inside create does not count: the 1 means the first call after arming, which
  // is the one in set_stream.
  simdev_fault_nth("cublasSetStream_v2", 1, 7);
  EXPECT_EQ(blas->set_stream(*other).error().status(), 7);
  // The object takes the new stream even though the library refused it. The caller sees error 7,
  // and stream() and the reference count already show the change.
  EXPECT_EQ(blas->stream().get(), other->get());
  EXPECT_EQ(other->strong_count(), refs + 1);
  ASSERT_TRUE(blas->set_pointer_mode(cb::sys::CUBLAS_POINTER_MODE_DEVICE).ok());
  auto mode = blas->get_pointer_mode();
  ASSERT_TRUE(mode.ok());
  EXPECT_EQ(*mode, cb::sys::CUBLAS_POINTER_MODE_DEVICE);
}

TEST_F(CudaBlasTest, ReleasingAnObjectWithoutAHandleChargesAndCallsNothing) {
  // Declared outside the block so that the real owner outlives both objects it was moved through.
  std::optional<cb::safe::CudaBlas> owned;
  {
    auto blas = cb::safe::CudaBlas::create(ctx_->default_stream());
    ASSERT_TRUE(blas.ok());
    std::uint64_t before = 0;
    {
      cb::safe::CudaBlas first = std::move(*blas);
      owned.emplace(std::move(first));
      // The reset comes after both moves, so from here on the counts cover releases and nothing
      // else.
      simdev_reset();
      before = fuel();
    }  // `first`, emptied, goes here
    EXPECT_EQ(fuel(), before);
  }
  // By now the object inside blas has gone as well as first. Both were emptied by a move, so
  // neither may destroy the handle that owned still holds.
  EXPECT_EQ(simdev_calls("cublasDestroy_v2"), 0u);
  const std::uint64_t f = fuel();
  owned.reset();
  EXPECT_EQ(simdev_calls("cublasDestroy_v2"), 1u);
  // The owner makes the one real destroy call, charged at 5 like other plain calls.
  EXPECT_EQ(fuel() - f, 5u);
}

TEST_F(CudaBlasTest, AFailedDestroyIsAFaultCarryingTheErrorText) {
  auto blas = cb::safe::CudaBlas::create(ctx_->default_stream());
  ASSERT_TRUE(blas.ok());
  simdev_fault_nth("cublasDestroy_v2", 1, 14);
  // Moving the object into an inner block makes its destructor run inside the try. The destructor
  // has no result to return, so a failed destroy is thrown as a Panic.
  try {
    { cb::safe::CudaBlas owned = std::move(*blas); }
    ADD_FAILURE() << "no fault";
  } catch (const ombrix::Panic& p) {
    EXPECT_NE(std::string(p.what()).find(": CublasError(CUBLAS_STATUS_INTERNAL_ERROR)"),
              std::string::npos)
        << p.what();
  }
}

// A throwing destructor must be declared so on the object and on the result that wraps it. If
// either were noexcept, the release fault would end the process before a handler could see it.
static_assert(!std::is_nothrow_destructible_v<cb::safe::CudaBlas>);
static_assert(!std::is_nothrow_destructible_v<cb::result::CublasResult<cb::safe::CudaBlas>>);

// The object is left inside the result that created it: the release fault must unwind
// through the result's destructor to a handler, not end the process.
TEST_F(CudaBlasTest, AFailedDestroyOfAnObjectStillInItsResultUnwindsToTheCaller) {
  auto stream = ctx_->default_stream();
  const auto refs = stream.strong_count();
  int caught = 0;
  try {
    auto blas = cb::safe::CudaBlas::create(stream);
    ASSERT_TRUE(blas.ok());
    // Armed after the assertion, so the fault hits the release at the end of the try block.
    simdev_fault_nth("cublasDestroy_v2", 1, 13);
  } catch (const ombrix::Panic& p) {
    ++caught;
    EXPECT_NE(std::string(p.what()).find(": CublasError(CUBLAS_STATUS_EXECUTION_FAILED)"),
              std::string::npos)
        << p.what();
  }
  // The counter proves that the handler ran; without it a release that did not throw would pass
  // unnoticed.
  EXPECT_EQ(caught, 1);
  EXPECT_EQ(stream.strong_count(), refs) << "the stream reference goes during the unwinding";
}

TEST_F(CudaBlasTest, AFailedBindingIsNotReportedByNewButStoredInTheContext) {
  // The current context belongs to a thread, and the main thread may already have one. A fresh
  // thread makes sure that the binding is attempted; join then waits before the captured locals
  // go.
  std::thread([&] {
    // A thread with nothing current: the binding must set the context, and that fails.
    simdev_fault_nth("cuCtxSetCurrent", 1, 304);
    auto blas = cb::safe::CudaBlas::create(ctx_->default_stream());
    ASSERT_TRUE(blas.ok()) << blas.error();
    // Confirms that the armed call was really made. Otherwise a create that skipped the binding
    // would look like a success.
    EXPECT_EQ(simdev_faults_fired(), 1u);
    auto pending = ctx_->check_err();
    ASSERT_FALSE(pending.ok());
    EXPECT_EQ(pending.error().code(), 304);
  }).join();
}

// ---- cuBLASLt -----------------------------------------------------------------------------

// Run once on compute capability 8.0 and once on 9.0 (SIMDEV_CC), each in its own process.
using WorkspaceTest = Simdev;
TEST_F(WorkspaceTest, SizeFollowsTheComputeCapabilityAndMovesTheTrackedAccount) {
  auto major = ctx_->attribute(ombrix::driver::sys::CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR);
  ASSERT_TRUE(major.ok());
  const char* cc = std::getenv("SIMDEV_CC");
  // Without SIMDEV_CC the simulated device is expected to be 8. atoi stops at the first non-digit,
  // so a value such as 9.0 compares as 9.
  ASSERT_EQ(*major, cc ? std::atoi(cc) : 8);
  // The workspace is 32 MiB from compute capability 9 on and 4 MiB below it.
  const std::uint64_t expected = *major >= 9 ? 33554432u : 4194304u;
  // Tracking is turned on before the baseline is read, so that the workspace's allocation and
  // release both move the account.
  ctx_->enable_memory_tracking(0);
  const std::uint64_t before = device_memory();
  {
    auto blas = lt::safe::CudaBlasLT::create(ctx_->default_stream());
    ASSERT_TRUE(blas.ok()) << blas.error();
    EXPECT_EQ(blas->workspace().size(), expected);
    EXPECT_EQ(blas->workspace().buffer().num_bytes(), expected);
    EXPECT_EQ(device_memory() - before, expected);
  }
  // Releasing the object must take off exactly what creating it added, or the account would drift
  // with each use.
  EXPECT_EQ(device_memory(), before);
}

// Workspace creation returns an error that was already pending, unlike CudaBlas::create, which
// leaves it stored and succeeds.
TEST_F(WorkspaceTest, APendingContextErrorIsReturned) {
  ctx_->record_err(DriverError(999));
  auto ws = lt::safe::Workspace::create(ctx_->default_stream());
  ASSERT_FALSE(ws.ok());
  EXPECT_EQ(ws.error().code(), 999);
}

#ifdef OMBRIX_SIMDEV_HAS_CUBLASLT
using CudaBlasLTTest = Simdev;

TEST_F(CudaBlasLTTest, AFailedCreateReleasesTheStreamAndAFailedWorkspaceIsAFault) {
  auto stream = ctx_->default_stream();
  const auto refs = stream.strong_count();
  simdev_fault_nth("cublasLtCreate", 1, 3);
  auto blas = lt::safe::CudaBlasLT::create(stream);
  ASSERT_FALSE(blas.ok());
  EXPECT_EQ(blas.error().to_string(), "CublasError(CUBLAS_STATUS_ALLOC_FAILED)");
  EXPECT_EQ(stream.strong_count(), refs);
  simdev_fault_clear();
  // Whichever allocation entry point the device uses, it fails once.
  simdev_fault_nth("cuMemAllocAsync", 1, 2);
  // Arming both entry points makes the test independent of the allocator in use. The one that is
  // not called stays armed until TearDown.
  simdev_fault_nth("cuMemAlloc_v2", 1, 2);
  try {
    auto failed = lt::safe::CudaBlasLT::create(stream);
    ADD_FAILURE() << "no fault";
  } catch (const ombrix::Panic& p) {
    EXPECT_NE(std::string(p.what()).find("CUDA_ERROR_OUT_OF_MEMORY"), std::string::npos) << p.what();
  }
  // The first create failed before it had a handle, so this single destroy belongs to the second
  // attempt.
  EXPECT_EQ(simdev_calls("cublasLtDestroy"), 1u) << "the handle made before the fault is destroyed";
  EXPECT_EQ(stream.strong_count(), refs);
}

TEST_F(CudaBlasLTTest, AFailedDestroyOfAnObjectStillInItsResultUnwindsToTheCaller) {
  static_assert(!std::is_nothrow_destructible_v<lt::result::LtResult<lt::safe::CudaBlasLT>>);
  ctx_->enable_memory_tracking(0);
  // The baseline is taken before the object exists, so the last check covers the workspace even
  // though the handle's release throws.
  const std::uint64_t before = device_memory();
  int caught = 0;
  try {
    auto blas = lt::safe::CudaBlasLT::create(ctx_->default_stream());
    ASSERT_TRUE(blas.ok()) << blas.error();
    simdev_fault_nth("cublasLtDestroy", 1, 14);
  } catch (const ombrix::Panic& p) {
    ++caught;
    EXPECT_NE(std::string(p.what()).find(": CublasError(CUBLAS_STATUS_INTERNAL_ERROR)"),
              std::string::npos)
        << p.what();
  }
  EXPECT_EQ(caught, 1);
  EXPECT_EQ(device_memory(), before) << "the workspace is released during the unwinding";
}

TEST_F(CudaBlasLTTest, MatmulWithBiasAndReluAgreesWithAReference) {
  const int m = 24, n = 20, k = 12;
  auto stream = ctx_->new_stream();
  ASSERT_TRUE(stream.ok());
  auto blas = lt::safe::CudaBlasLT::create(*stream);
  ASSERT_TRUE(blas.ok()) << blas.error();
  const auto a = random_floats(m * k, 4), b = random_floats(k * n, 5), bias = random_floats(m, 6);
  // The output starts as zeros because it is also passed as the C input.
  const std::vector<float> zero(m * n, 0.f);
  auto da = (*stream)->memcpy_stod(a);
  auto db = (*stream)->memcpy_stod(b);
  auto dbias = (*stream)->memcpy_stod(bias);
  auto dd = (*stream)->memcpy_stod(zero);
  ASSERT_TRUE(da.ok() && db.ok() && dbias.ok() && dd.ok());

  // The arguments are type, rows, columns and leading dimension. As in reference_gemm the storage
  // is packed by column, so the leading dimension equals the rows.
  auto la = lt::safe::MatrixLayout::create(ombrix::CUDA_R_32F, m, k, m);
  auto lb = lt::safe::MatrixLayout::create(ombrix::CUDA_R_32F, k, n, k);
  auto ld = lt::safe::MatrixLayout::create(ombrix::CUDA_R_32F, m, n, m);
  auto desc = lt::safe::MatmulDesc::create(ombrix::cublas::sys::CUBLAS_COMPUTE_32F, ombrix::CUDA_R_32F);
  auto pref = lt::safe::MatmulPref::create();
  ASSERT_TRUE(la.ok() && lb.ok() && ld.ok() && desc.ok() && pref.ok());
  // set_epilogue takes the address of a variable that holds the device address, so the address
  // needs a named variable of its own.
  const std::uint64_t bias_ptr = dbias->device_ptr();
  ASSERT_TRUE(desc->set_transpose(false, lt::safe::MatmulOperand::A).ok());
  ASSERT_TRUE(desc->set_epilogue(lt::safe::EpilogueActivation::ReLU, &bias_ptr, std::nullopt).ok());
  // The preference must name the size that is later passed to matmul; otherwise the heuristic
  // could choose an algorithm that needs more room than the workspace has.
  ASSERT_TRUE(pref->set_workspace_size(blas->workspace().size()).ok());
  // The layout ld is given twice because C and D are one buffer with one shape. matmul below
  // repeats this, passing dd as input and as output.
  auto heuristic = lt::result::get_matmul_algo_heuristic(blas->handle(), desc->handle(), la->handle(),
                                                         lb->handle(), ld->handle(), ld->handle(),
                                                         pref->handle());
  ASSERT_TRUE(heuristic.ok()) << heuristic.error();
  const float alpha = 1.f, beta = 0.f;
  auto r = lt::result::matmul(blas->handle(), desc->handle(), &alpha, &beta, dptr(*da), la->handle(),
                              dptr(*db), lb->handle(), dptr(*dd), ld->handle(), mptr(*dd),
                              ld->handle(), &heuristic->algo,
                              reinterpret_cast<void*>(blas->workspace().buffer().device_ptr()),
                              blas->workspace().size(), (*stream)->cu_stream());
  ASSERT_TRUE(r.ok()) << r.error();
  auto out = (*stream)->memcpy_dtov(*dd);
  ASSERT_TRUE(out.ok());
  auto expected = reference_gemm(m, n, k, 1.f, a, b, 0.f, zero);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) {
      // The bias has one value per row, m in all, and is repeated across the columns. It is added
      // before the activation: a product of -0.5 with a bias of 0.2 gives -0.3, which ReLU turns
      // into 0.
      const float want = std::max(0.f, expected[i + j * m] + bias[i]);
      ASSERT_NEAR((*out)[i + j * m], want, 1e-4f) << i << "," << j;
    }
}

// Two outcomes are tried, a heuristic that finds nothing and one that fails, and both must reach
// the caller as status 15, CUBLAS_STATUS_NOT_SUPPORTED.
TEST_F(CudaBlasLTTest, AHeuristicThatFindsNothingIsNotSupported) {
  auto blas = lt::safe::CudaBlasLT::create(ctx_->default_stream());
  ASSERT_TRUE(blas.ok());
  auto l = lt::safe::MatrixLayout::create(ombrix::CUDA_R_32F, 4, 4, 4);
  auto desc = lt::safe::MatmulDesc::create(ombrix::cublas::sys::CUBLAS_COMPUTE_32F, ombrix::CUDA_R_32F);
  auto pref = lt::safe::MatmulPref::create();
  ASSERT_TRUE(l.ok() && desc.ok() && pref.ok());
  ::setenv("SIMDEV_LT_HEURISTIC", "none", 1);
  auto h = lt::result::get_matmul_algo_heuristic(blas->handle(), desc->handle(), l->handle(),
                                                 l->handle(), l->handle(), l->handle(), pref->handle());
  ::setenv("SIMDEV_LT_HEURISTIC", "failed", 1);
  auto failed = lt::result::get_matmul_algo_heuristic(blas->handle(), desc->handle(), l->handle(),
                                                      l->handle(), l->handle(), l->handle(),
                                                      pref->handle());
  ::unsetenv("SIMDEV_LT_HEURISTIC");
  // The assertions wait until the variable is unset, because a failed ASSERT returns at once and
  // would leave it set for later tests.
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error().status(), 15);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().status(), 15);
}
#endif

// ---- graphs -------------------------------------------------------------------------------

using GraphTest = Simdev;

TEST_F(GraphTest, ACapturedGraphRunsOnlyWhenLaunchedAndReplays) {
  auto stream = ctx_->new_stream();
  ASSERT_TRUE(stream.ok());
  const CudaStream& s = **stream;
  auto buf = s.alloc_zeros<std::uint8_t>(256);
  ASSERT_TRUE(buf.ok()) << buf.error();
  ASSERT_TRUE(s.synchronize().ok());

  auto status = ds::capture_status(s);
  ASSERT_TRUE(status.ok());
  // Status 0 means that the stream is not capturing and 1 that it is.
  EXPECT_EQ(*status, 0u);
  ASSERT_TRUE(ds::begin_capture(s, ombrix::driver::sys::CU_STREAM_CAPTURE_MODE_GLOBAL).ok());
  EXPECT_EQ(*ds::capture_status(s), 1u);
  // The stream is capturing, so this fill is recorded in the graph and the buffer stays untouched.
  ASSERT_TRUE(ombrix::driver::result::memset_d8_async(buf->device_ptr(), 0x5a, 256, s.cu_stream()).ok());
  auto graph = ds::end_capture(s, 0);
  ASSERT_TRUE(graph.ok()) << graph.error();
  // The result wraps an optional, so success alone does not promise a graph; both layers are
  // checked before use.
  ASSERT_TRUE(graph->has_value());
  EXPECT_EQ(*ds::capture_status(s), 0u);

  // Captured, not run.
  auto host = s.memcpy_dtov(*buf);
  ASSERT_TRUE(host.ok());
  // The buffer still holds the zeros from alloc_zeros, which shows that capturing did not run the
  // fill.
  EXPECT_EQ((*host)[0], 0);

  ASSERT_TRUE((*graph)->launch().ok());
  host = s.memcpy_dtov(*buf);
  ASSERT_TRUE(host.ok());
  for (auto v : *host) ASSERT_EQ(v, 0x5a);

  // Replays: clear, launch again, the work is redone.
  ASSERT_TRUE(ombrix::driver::result::memset_d8_async(buf->device_ptr(), 0, 256, s.cu_stream()).ok());
  ASSERT_TRUE((*graph)->launch().ok());
  host = s.memcpy_dtov(*buf);
  ASSERT_TRUE(host.ok());
  EXPECT_EQ((*host)[255], 0x5a);

  // The count is taken just before the release, so the check covers the destroy call made by reset
  // and no earlier one.
  const auto destroys = simdev_calls("cuGraphDestroy");
  graph->reset();
  EXPECT_EQ(simdev_calls("cuGraphExecDestroy"), 1u);
  EXPECT_EQ(simdev_calls("cuGraphDestroy"), destroys + 1);
  EXPECT_TRUE(ctx_->check_err().ok());
}

TEST_F(GraphTest, AFailedInstantiationIsReturnedAndTheCapturedGraphDestroyed) {
  auto stream = ctx_->new_stream();
  ASSERT_TRUE(stream.ok());
  ASSERT_TRUE(ds::begin_capture(**stream, 0).ok());
  // The capture itself ends well and yields a graph; only making it executable fails. No object
  // owns the graph at that point, so end_capture has to destroy it.
  simdev_fault_nth("cuGraphInstantiateWithFlags", 1, 1);
  auto graph = ds::end_capture(**stream, 0);
  ASSERT_FALSE(graph.ok());
  EXPECT_EQ(graph.error().code(), 1);
  EXPECT_EQ(simdev_calls("cuGraphDestroy"), 1u);
}

// Nothing is queued during the capture, yet a graph still comes back. A failed release of it does
// not throw, as CudaBlas does, but is stored in the context for the next check_err.
TEST_F(GraphTest, AReleaseFailureIsStoredInTheContext) {
  auto stream = ctx_->new_stream();
  ASSERT_TRUE(stream.ok());
  ASSERT_TRUE(ds::begin_capture(**stream, 0).ok());
  auto graph = ds::end_capture(**stream, 0);
  ASSERT_TRUE(graph.ok() && graph->has_value());
  simdev_fault_nth("cuGraphExecDestroy", 1, 400);
  graph->reset();
  EXPECT_EQ(simdev_calls("cuGraphDestroy"), 1u) << "the graph is destroyed after a failed exec destroy";
  auto pending = ctx_->check_err();
  ASSERT_FALSE(pending.ok());
  EXPECT_EQ(pending.error().code(), 400);
}

// ---- external memory ----------------------------------------------------------------------

int shared_memory_fd(std::size_t size) {
  // A new memory file has length 0, so it must be extended before it is mapped. On failure the
  // function returns -1 with nothing left open.
  int fd = ::memfd_create("ombrix-ext", 0);
  if (fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
// Only EBADF counts as closed. Descriptor numbers are reused, so ask before the test opens
// anything else, or a new file with the same number would look like the old one.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

using ExternalMemoryTest = Simdev;

TEST_F(ExternalMemoryTest, AFailingImportLeavesTheDescriptorClosed) {
  int fd = shared_memory_fd(65536);
  ASSERT_GE(fd, 0);
  simdev_fault_nth("cuImportExternalMemory", 1, 2);
  // The import takes over the descriptor, even when it fails. The test therefore does not close
  // it, and callers must not either.
  auto m = ds::import_external_memory(*ctx_, fd, 65536);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().code(), 2);
  EXPECT_FALSE(is_open(fd));
}

TEST_F(ExternalMemoryTest, APendingContextErrorAlsoClosesTheDescriptor) {
  int fd = shared_memory_fd(4096);
  ASSERT_GE(fd, 0);
  ctx_->record_err(DriverError(999));
  auto m = ds::import_external_memory(*ctx_, fd, 4096);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().code(), 999);
  EXPECT_FALSE(is_open(fd));
  // The pending error stops the import before the driver is called, and the descriptor is still
  // closed on that path.
  EXPECT_EQ(simdev_calls("cuImportExternalMemory"), 0u);
}

TEST_F(ExternalMemoryTest, MapAllMapsTheImportedSizeAndReleaseFreesEverything) {
  const std::size_t size = 65536;
  int fd = shared_memory_fd(size);
  ASSERT_GE(fd, 0);
  // Mapped before the import, while the test still owns the descriptor; the mapping stays valid
  // after the descriptor is closed. MAP_SHARED is needed so that the bytes written here reach the
  // shared memory.
  void* host = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(host, MAP_FAILED);
  std::memset(host, 0x33, size);
  {
    auto m = ds::import_external_memory(*ctx_, fd, size);
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m->descriptor(), fd);
    auto mapped = std::move(*m).map_all();
    ASSERT_TRUE(mapped.ok()) << mapped.error();
    EXPECT_EQ(mapped->len(), size);
    EXPECT_EQ(mapped->memory().size(), size);
    // The mapping is device memory: copy it into a buffer and read it back.
    auto s = ctx_->default_stream();
    auto buf = s->alloc<std::uint8_t>(16);
    ASSERT_TRUE(buf.ok());
    // Copies bytes 100 to 115 of the mapping, so an address inside it is tried as well as its
    // start.
    ASSERT_TRUE(ombrix::driver::result::memcpy_dtod_sync(buf->device_ptr(), mapped->device_ptr() + 100, 16).ok());
    auto back = s->memcpy_dtov(*buf);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ((*back)[15], 0x33);
  }
  // The counts are read after the block, when the mapping and the imported memory have been
  // released. They are exact, so a double release would fail too.
  EXPECT_EQ(simdev_calls("cuMemFree_v2"), 1u);
  EXPECT_EQ(simdev_calls("cuDestroyExternalMemory"), 1u);
  EXPECT_TRUE(ctx_->check_err().ok());
  ::munmap(host, size);
}

// The mapping's event cannot be made: the mapping just obtained is freed (nothing else
// would own it), then the external memory is released; only the error comes back.
TEST_F(ExternalMemoryTest, AFailedMappingEventFreesTheMappingAndReleasesTheMemory) {
  int fd = shared_memory_fd(4096);
  ASSERT_GE(fd, 0);
  auto m = ds::import_external_memory(*ctx_, fd, 4096);
  ASSERT_TRUE(m.ok()) << m.error();
  // Armed after the import, so the fault meets the event that map_all makes for its mapping.
  simdev_fault_nth("cuEventCreate", 1, 2);
  auto mapped = std::move(*m).map_all();
  ASSERT_FALSE(mapped.ok());
  EXPECT_EQ(mapped.error().code(), 2);
  // One mapping obtained and one freed: the event failed after the mapping existed, so the
  // clean-up was really needed.
  EXPECT_EQ(simdev_calls("cuExternalMemoryGetMappedBuffer"), 1u);
  EXPECT_EQ(simdev_calls("cuMemFree_v2"), 1u);
  EXPECT_EQ(simdev_calls("cuDestroyExternalMemory"), 1u);
  EXPECT_TRUE(ctx_->check_err().ok());
}

// An error pending when a mapping is released does not cancel its wait for the mapping's
// event; the error is still reported, once.
TEST_F(ExternalMemoryTest, AMappingReleasedWithAnErrorPendingStillWaitsForItsEvent) {
  int fd = shared_memory_fd(4096);
  ASSERT_GE(fd, 0);
  {
    auto m = ds::import_external_memory(*ctx_, fd, 4096);
    ASSERT_TRUE(m.ok()) << m.error();
    auto mapped = std::move(*m).map_all();
    ASSERT_TRUE(mapped.ok()) << mapped.error();
    ctx_->record_err(DriverError(719));
    // Leaves just the release in the counts. The recorded error is kept by the context and not the
    // simulator, so it survives the reset.
    simdev_reset();
  }
  EXPECT_EQ(simdev_calls("cuStreamWaitEvent"), 1u);
  EXPECT_EQ(simdev_calls("cuMemFree_v2"), 1u);
  EXPECT_EQ(simdev_calls("cuDestroyExternalMemory"), 1u);
  auto pending = ctx_->check_err();
  ASSERT_FALSE(pending.ok());
  EXPECT_EQ(pending.error().code(), 719);
  EXPECT_TRUE(ctx_->check_err().ok());
}

TEST_F(ExternalMemoryTest, MapRangeChecksBothBoundsAndMapsZeroBytesWhenEndIsBeforeStart) {
  // map_range uses up the imported memory, so each case needs a fresh import. The lambda throws on
  // failure because ASSERT cannot be used in a function that returns a value.
  auto import = [&] {
    int fd = shared_memory_fd(4096);
    auto m = ds::import_external_memory(*ctx_, fd, 4096);
    if (!m) throw std::runtime_error(m.error().to_string());
    return std::move(*m);
  };
  // Both bounds are 4097 against a size of 4096, and the message names the start, so the start is
  // checked first. The checks use <=, so 4096 itself is allowed.
  try {
    (void)import().map_range(4097, 4097);
    ADD_FAILURE() << "no fault";
  } catch (const ombrix::Panic& p) {
    EXPECT_STREQ(p.what(), "assertion failed: range.start as u64 <= self.size");
  }
  try {
    (void)import().map_range(0, 4097);
    ADD_FAILURE() << "no fault";
  } catch (const ombrix::Panic& p) {
    EXPECT_STREQ(p.what(), "assertion failed: range.end as u64 <= self.size");
  }
  // Drops the calls of the two cases above, so that the counts below belong to the empty range.
  simdev_reset();
  // Length 0: the simulated driver refuses an empty mapping, and the memory is released.
  auto empty = import().map_range(200, 100);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(simdev_calls("cuExternalMemoryGetMappedBuffer"), 1u);
  EXPECT_EQ(simdev_calls("cuDestroyExternalMemory"), 1u);
  auto part = import().map_range(1024, 3072);
  ASSERT_TRUE(part.ok()) << part.error();
  // The length is end minus start: 3072 - 1024 = 2048. For 200 to 100 the same subtraction would
  // wrap around in unsigned arithmetic, which is why the length is taken as 0 there.
  EXPECT_EQ(part->len(), 2048u);
}

// ---- profiler -----------------------------------------------------------------------------

using ProfilerTest = Simdev;
TEST_F(ProfilerTest, TheGuardStopsTheProfilerEvenIfStoppingFails) {
  // The plain functions make the first start and stop, and the guard makes the second pair, hence
  // the totals of 2 below.
  ASSERT_TRUE(ds::profiler_start().ok());
  ASSERT_TRUE(ds::profiler_stop().ok());
  {
    auto p = ds::Profiler::create();
    ASSERT_TRUE(p.ok()) << p.error();
    // Counted from here, so the fault meets the guard's stop and not the plain one before it.
    simdev_fault_nth("cuProfilerStop", 1, 8);
    ds::Profiler owned = std::move(*p);
  }
  EXPECT_EQ(simdev_calls("cuProfilerStart"), 2u);
  // The guard was moved into owned, and the emptied one must not stop the profiler again. A third
  // stop would show here.
  EXPECT_EQ(simdev_calls("cuProfilerStop"), 2u);
  EXPECT_EQ(simdev_faults_fired(), 1u);
}

}  // namespace
