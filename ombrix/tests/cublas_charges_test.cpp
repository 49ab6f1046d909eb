// The fuel charges and signature constants of the cuBLAS entry points.
#include "ombrix/cublas/sys/charges.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using ombrix::cublas::sys::fuel_charge_fixed;
using ombrix::cublas::sys::sgemm_charge;
using ombrix::cublas::sys::signature_constant;

constexpr std::uint64_t kMax = UINT64_MAX;

struct SgemmCase {
  const char* label;
  int m, n, k;
  std::uint64_t charge;
};

const SgemmCase kSgemmCases[] = {
    {"typical", 64, 32, 16, 163840},
    {"unit", 1, 1, 1, 5},
    {"zero_m", 0, 32, 16, 0},
    {"zero_n", 64, 0, 16, 0},
    {"zero_k", 64, 32, 0, 0},
    {"negative_m", -64, 32, 16, 0},
    {"negative_k", 64, 32, -16, 0},
    {"all_negative", -1, -1, -1, 0},
    {"int_min", INT_MIN, 1, 1, 0},
    // Large but representable: charged exactly.
    {"int_max_alone", INT_MAX, 1, 1, std::uint64_t{INT_MAX} * 5},
    {"largest_power_of_two", 1 << 20, 1 << 20, 1 << 19, std::uint64_t{5} << 59},
    // Beyond 64 bits only after the factor 5, and beyond 64 bits in m * n * k itself.
    {"overflows_in_factor", INT_MAX, INT_MAX, 1, kMax},
    {"overflows_in_product", INT_MAX, INT_MAX, INT_MAX, kMax},
    {"overflows_power_of_two", 1 << 21, 1 << 21, 1 << 21, kMax},
};

class SgemmCharge : public ::testing::TestWithParam<SgemmCase> {};

TEST_P(SgemmCharge, IsTheProductTimesFiveNeverNegativeAndSaturating) {
  const auto& c = GetParam();
  EXPECT_EQ(sgemm_charge(c.m, c.n, c.k), c.charge);
  // The order of the dimensions does not matter.
  EXPECT_EQ(sgemm_charge(c.k, c.m, c.n), c.charge);
}

INSTANTIATE_TEST_SUITE_P(Table, SgemmCharge, ::testing::ValuesIn(kSgemmCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(SgemmCharge, GrowsWithTheProblemAndNeverWrapsBelowASmallerOne) {
  // A bigger multiplication must never cost less than a smaller one.
  std::uint64_t previous = 0;
  for (int k = 1; k > 0 && k < (INT_MAX >> 1); k <<= 1) {
    const std::uint64_t charge = sgemm_charge(1 << 30, 1 << 30, k);
    EXPECT_GE(charge, previous) << "k = " << k;
    previous = charge;
  }
  EXPECT_EQ(previous, kMax);
}

TEST(FixedCharge, IsFive) { EXPECT_EQ(fuel_charge_fixed, 5u); }

// Every entry point of the list, plain and _64, must fold a constant of its own into the
// signature; a collision would make two different call histories indistinguishable.
TEST(SignatureConstant, IsDistinctForEveryEntryPoint) {
  std::vector<std::string_view> names = {
#define OMBRIX_FN(ret, name, params, args, index) #name,
#include "ombrix_lists/cublas/functions.inc"
#undef OMBRIX_FN
  };
  ASSERT_EQ(names.size(), std::size_t{OMBRIX_CUBLAS_FUNCTION_COUNT});
  std::map<std::uint64_t, std::string_view> seen;
  for (auto name : names) {
    const std::uint64_t c = signature_constant(name);
    EXPECT_NE(c, 0u) << name;
    auto [it, fresh] = seen.emplace(c, name);
    EXPECT_TRUE(fresh) << name << " has the constant of " << it->second;
  }
}

struct VariantPair {
  const char* plain;
  const char* wide;
};

[[maybe_unused]] void PrintTo(const VariantPair& p, std::ostream* os) { *os << p.plain; }

class SignatureVariants : public ::testing::TestWithParam<VariantPair> {};

TEST_P(SignatureVariants, PlainAndWideFormsDiffer) {
  const auto& p = GetParam();
  const std::uint64_t a = signature_constant(p.plain);
  const std::uint64_t b = signature_constant(p.wide);
  EXPECT_NE(a, b);
  // One appended suffix must change many bits, not just a few.
  EXPECT_GE(__builtin_popcountll(a ^ b), 12) << p.plain;
}

INSTANTIATE_TEST_SUITE_P(Table, SignatureVariants,
                         ::testing::Values(VariantPair{"cublasSgemm_v2", "cublasSgemm_v2_64"},
                                           VariantPair{"cublasGemmEx", "cublasGemmEx_64"},
                                           VariantPair{"cublasSetVector", "cublasSetVector_64"},
                                           VariantPair{"cublasAsumEx", "cublasAsumEx_64"}),
                         [](const auto& info) { return std::string(info.param.plain); });

TEST(SignatureConstant, IsFixedAtCompileTime) {
  // The forwarding functions take the constant as a template argument: it must be a
  // constant expression, and the same value at run time.
  constexpr std::uint64_t at_compile_time = signature_constant("cublasCreate_v2");
  const std::string name = "cublasCreate_v2";
  EXPECT_EQ(signature_constant(name), at_compile_time);
}

}  // namespace
