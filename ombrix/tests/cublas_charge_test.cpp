// Charging of cuBLAS calls through the forwarding functions. This program runs with the
// stand-in cuBLAS first on its search path, so every call reaches a library that returns
// ombrix_stub_status and counts its calls.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

#include "ombrix/cublas/sys/charges.hpp"
#include "ombrix/cublas/sys/sys.hpp"
#include "ombrix/rtsigfuel.hpp"

namespace {

namespace sys = ombrix::cublas::sys;
namespace l = ombrix::cublas::sys::loaded;

// The stand-in's own counters, reached through the handle the table owns.
struct Stub {
  int* status;
  std::atomic<std::uint64_t>* calls;
};
// Looks both symbols up in the library handle that the loaded table holds. Going through culib()
// loads the library if no call has done so yet, so this must not run before a check that nothing
// is loaded.
Stub stub() {
  void* h = l::culib().library.get();
  return {static_cast<int*>(::dlsym(h, "ombrix_stub_status")),
          static_cast<std::atomic<std::uint64_t>*>(::dlsym(h, "ombrix_stub_calls"))};
}

struct ChargeCase {
  std::string label;
  std::string entry;  // whose signature constant the call mixes in
  std::function<sys::cublasStatus_t()> call;
  // Fuel the call must add, in the unit that take_fuel_used() returns.
  std::uint64_t charge;
};
// GoogleTest finds this by argument-dependent lookup and prints the label when a case fails, in
// place of the raw bytes of the struct.
void PrintTo(const ChargeCase& c, std::ostream* os) { *os << c.label; }

const float kAlpha = 1.0f;

sys::cublasStatus_t sgemm(int m, int n, int k) {
  return l::cublasSgemm_v2(nullptr, 0, 0, m, n, k, &kAlpha, nullptr, 1, nullptr, 1, &kAlpha,
                           nullptr, 1);
}

class Charge : public ::testing::TestWithParam<ChargeCase> {};

TEST_P(Charge, AddsTheCallsChargeAndMixesItsConstantOnce) {
  const ChargeCase& c = GetParam();
  for (int status : {0, 13}) {  // a failing call is charged like a successful one
    l::culib();
    Stub s = stub();
    ASSERT_NE(s.status, nullptr);
    *s.status = status;
    // Taking the fuel also empties the counter, so the later take sees this call's charge alone.
    ombrix::RTSigFuel::take_fuel_used();
    // The signature is never reset between calls, so the check works from a snapshot and the
    // expected XOR.
    const std::uint64_t sig0 = __ombrix_runtime_signature;
    const std::uint64_t calls0 = s.calls->load();
    EXPECT_EQ(c.call(), status);
    EXPECT_EQ(s.calls->load(), calls0 + 1) << "the call did not reach the library";
    EXPECT_EQ(ombrix::RTSigFuel::take_fuel_used(), c.charge);
    // One XOR with the constant gives this value. Mixing it in twice would cancel out and leave
    // sig0, as would not mixing it in at all.
    EXPECT_EQ(__ombrix_runtime_signature, sig0 ^ sys::signature_constant(c.entry));
  }
}

// Plain sgemm costs m * n * k * 5: 64 * 32 * 16 = 32768, times 5 is 163840. A zero or negative
// dimension costs 0, and a product past 64 bits stays at the maximum. The other entry points cost
// a flat 5.
INSTANTIATE_TEST_SUITE_P(
    Calls, Charge,
    ::testing::Values(
        ChargeCase{"sgemm_64x32x16", "cublasSgemm_v2", [] { return sgemm(64, 32, 16); }, 163840},
        ChargeCase{"sgemm_m0", "cublasSgemm_v2", [] { return sgemm(0, 32, 16); }, 0},
        ChargeCase{"sgemm_n0", "cublasSgemm_v2", [] { return sgemm(64, 0, 16); }, 0},
        ChargeCase{"sgemm_k0", "cublasSgemm_v2", [] { return sgemm(64, 32, 0); }, 0},
        ChargeCase{"sgemm_negative_m", "cublasSgemm_v2", [] { return sgemm(-64, 32, 16); }, 0},
        ChargeCase{"sgemm_huge_saturates", "cublasSgemm_v2",
                   [] { return sgemm(2147483647, 2147483647, 2147483647); },
                   std::numeric_limits<std::uint64_t>::max()},
        ChargeCase{"sgemm_64_variant", "cublasSgemm_v2_64",
                   [] {
                     // Same dimensions as the first case, yet the charge is the fixed 5: the _64
                     // form is not priced by size.
                     return l::cublasSgemm_v2_64(nullptr, 0, 0, 64, 32, 16, &kAlpha, nullptr, 1,
                                                 nullptr, 1, &kAlpha, nullptr, 1);
                   },
                   5},
        ChargeCase{"create", "cublasCreate_v2",
                   [] {
                     sys::cublasHandle_t h{};
                     return l::cublasCreate_v2(&h);
                   },
                   5},
        ChargeCase{"dgemm", "cublasDgemm_v2",
                   [] {
                     const double one = 1.0;
                     return l::cublasDgemm_v2(nullptr, 0, 0, 64, 32, 16, &one, nullptr, 1, nullptr,
                                              1, &one, nullptr, 1);
                   },
                   5}),
    [](const auto& info) { return info.param.label; });

// XOR is its own inverse, so the second mix of the same constant undoes the first. The fuel has no
// such cancellation and adds up.
TEST(Charge, TwoCallsOfOneEntryPointLeaveTheSignatureUnchanged) {
  l::culib();
  ombrix::RTSigFuel::take_fuel_used();
  const std::uint64_t sig0 = __ombrix_runtime_signature;
  int version = 0;
  l::cublasGetProperty(0, &version);
  EXPECT_NE(__ombrix_runtime_signature, sig0);
  l::cublasGetProperty(0, &version);
  EXPECT_EQ(__ombrix_runtime_signature, sig0);
  // Two fixed charges of 5.
  EXPECT_EQ(ombrix::RTSigFuel::take_fuel_used(), 10u);
}

TEST(Charge, TheFirstCallIsChargedBeforeTheLibraryIsLoaded) {
  // Holds only in a process where nothing has touched the library yet; any earlier culib() or
  // forwarded call would have completed the cell.
  ASSERT_FALSE(l::lib_cell.is_complete());
  const std::uint64_t sig0 = __ombrix_runtime_signature;
  EXPECT_EQ(sgemm(2, 2, 2), 0);
  EXPECT_TRUE(l::lib_cell.is_complete());
  // 2 * 2 * 2 * 5 = 40. The counter is not emptied first, so this also shows that loading the
  // library adds no fuel of its own.
  EXPECT_EQ(ombrix::RTSigFuel::take_fuel_used(), 40u);
  EXPECT_EQ(__ombrix_runtime_signature, sig0 ^ sys::signature_constant("cublasSgemm_v2"));
}

}  // namespace
