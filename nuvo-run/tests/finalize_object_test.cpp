// The trusted finalize object built for a run (the budget placed in its bytes) and the check
// of an algorithm's PTX for the names that object reserves.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "finalize_object.hpp"

namespace {
using nuvo_run::finalize_object_budget;
using nuvo_run::finalize_object_with_budget;
using nuvo_run::FinalizeForm;
using nuvo_run::ptx_reserved_name_problem;

std::vector<char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}
std::vector<char> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// The built objects of both forms (the PTX only where nvcc built it).
struct Built {
  FinalizeForm form;
  const char* path;
};
class BuiltFinalizeObject : public testing::TestWithParam<Built> {};
TEST_P(BuiltFinalizeObject, CarriesAnUnlimitedBudgetUntilTheRunnerPlacesOne) {
  if (std::string(GetParam().path).empty()) GTEST_SKIP() << "not built here";
  const std::vector<char> object = file_bytes(GetParam().path);
  ASSERT_FALSE(object.empty()) << GetParam().path;
  bool found = false;
  EXPECT_EQ(finalize_object_budget(object, GetParam().form, &found), ~std::uint64_t{0});
  EXPECT_TRUE(found);
  for (const std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{1000}, std::uint64_t{0x0123456789abcdef},
                                     ~std::uint64_t{0} - 1}) {
    std::string why;
    const std::vector<char> placed = finalize_object_with_budget(object, GetParam().form, budget, &why);
    ASSERT_TRUE(why.empty()) << why;
    ASSERT_EQ(placed.size(), object.size());
    EXPECT_EQ(finalize_object_budget(placed, GetParam().form, &found), budget);
    EXPECT_TRUE(found);
    // Only the budget's own bytes changed.
    std::size_t changed = 0;
    for (std::size_t i = 0; i < object.size(); ++i) changed += placed[i] != object[i];
    EXPECT_LE(changed, GetParam().form == FinalizeForm::Ptx ? 16u : 8u);
    EXPECT_GT(changed, 0u);
  }
}
INSTANTIATE_TEST_SUITE_P(Forms, BuiltFinalizeObject,
                         testing::Values(Built{FinalizeForm::SimObject, NUVO_RUN_FINALIZE_SIM_FILE},
                                         Built{FinalizeForm::Ptx, NUVO_RUN_FINALIZE_PTX_FILE}));

TEST(FinalizeObject, ThePtxImmediateIsWrittenInHexAtItsPlace) {
  const std::string ptx = "\tmov.u64 %rd13, 0xFFFFFFFFFFFFFFFF; /* nuvo-gpu-fuel-budget */\n";
  std::string why;
  const std::vector<char> placed = finalize_object_with_budget(bytes_of(ptx), FinalizeForm::Ptx, 1000, &why);
  EXPECT_EQ(std::string(placed.begin(), placed.end()),
            "\tmov.u64 %rd13, 0x00000000000003E8; /* nuvo-gpu-fuel-budget */\n")
      << why;
}

// Objects that are not the runner's finalize object are refused with what was found.
struct Unusable {
  FinalizeForm form;
  std::string bytes;
  const char* why;
};
class UnusableFinalizeObject : public testing::TestWithParam<Unusable> {};
TEST_P(UnusableFinalizeObject, IsRefusedWithAReason) {
  std::string why;
  EXPECT_TRUE(finalize_object_with_budget(bytes_of(GetParam().bytes), GetParam().form, 5, &why).empty());
  EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
  bool found = true;
  finalize_object_budget(bytes_of(GetParam().bytes), GetParam().form, &found);
  EXPECT_FALSE(found);
}
const std::string kTag("nuvo-gpu-fuel-budget\0\0\0\0", 24);
const std::string kSlot = kTag + std::string(8, '\xff');
const std::string kPtx = "mov.u64 %rd1, 0xFFFFFFFFFFFFFFFF; /* nuvo-gpu-fuel-budget */\n";
INSTANTIATE_TEST_SUITE_P(
    Objects, UnusableFinalizeObject,
    testing::Values(Unusable{FinalizeForm::SimObject, "\x7f" "ELF no record here", "0 times"},
                    Unusable{FinalizeForm::SimObject, kSlot + "between" + kSlot, "2 times"},
                    Unusable{FinalizeForm::SimObject, "head" + kTag + "\xff\xff", "ends inside"},
                    Unusable{FinalizeForm::Ptx, ".entry finalize_kernel()", "0 times"},
                    Unusable{FinalizeForm::Ptx, kPtx + kPtx, "2 times"},
                    Unusable{FinalizeForm::Ptx, "mov.u64 %rd1, -1; /* nuvo-gpu-fuel-budget */", "not a 64-bit hex"},
                    Unusable{FinalizeForm::Ptx, "mov.u64 %rd1, 0xFFFFFFFFFFFFFFFG; /* nuvo-gpu-fuel-budget */",
                             "not a 64-bit hex"}));

// ---- an algorithm's PTX ----

struct PtxCase {
  const char* text;
  const char* refused_name;  // empty: accepted
  int line;
};
class AlgorithmPtx : public testing::TestWithParam<PtxCase> {};
TEST_P(AlgorithmPtx, IsRefusedExactlyWhenItNamesATrustedSymbol) {
  const std::string problem = ptx_reserved_name_problem(GetParam().text);
  if (!*GetParam().refused_name) {
    EXPECT_EQ(problem, "");
    return;
  }
  EXPECT_NE(problem.find(std::string("'") + GetParam().refused_name + "' (line " + std::to_string(GetParam().line) + ")"),
            std::string::npos)
      << problem;
}
INSTANTIATE_TEST_SUITE_P(
    Texts, AlgorithmPtx,
    testing::Values(
        PtxCase{".version 8.0\n.visible .entry finalize_kernel(\n.param .u64 p)\n{ ret; }", "finalize_kernel", 2},
        PtxCase{".extern .global .align 8 .u64 nuvo_gpu_fuel_total;", "nuvo_gpu_fuel_total", 1},
        PtxCase{"/* two\nlines */\n\tld.global.u64 %rd1, [nuvo_gpu_fuel_total+8];", "nuvo_gpu_fuel_total", 3},
        PtxCase{".visible .global .align 8 .u64 nuvo_gpu_fuel_budget = -1;", "nuvo_gpu_fuel_budget", 1},
        PtxCase{"call.uni (retval0), finalize_kernel, (param0);", "finalize_kernel", 1},
        // Comments, strings and longer names are not the trusted names.
        PtxCase{"// finalize_kernel\n/* nuvo_gpu_fuel_total */\n.file 1 \"finalize_kernel.cu\"", "", 0},
        PtxCase{".visible .entry my_finalize_kernel(\n.global .u64 nuvo_gpu_fuel_total2;", "", 0},
        PtxCase{".visible .entry count_up(.param .u64 p)\n{\n\tret;\n}\n", "", 0}));

TEST(AlgorithmPtx, TheSearchAlgorithmsPtxIsAccepted) {
  const std::vector<char> ptx = file_bytes(NUVO_RUN_ALGORITHM_PTX);
  if (ptx.empty()) GTEST_SKIP() << "no PTX built here";
  EXPECT_EQ(ptx_reserved_name_problem({ptx.data(), ptx.size()}), "");
}

}  // namespace
