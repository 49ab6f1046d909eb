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
using nuvo_run::finalize_object_for_run;
using nuvo_run::finalize_object_settings;
using nuvo_run::FinalizeForm;
using nuvo_run::FinalizeSettings;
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
TEST_P(BuiltFinalizeObject, CarriesTheDefaultsUntilTheRunnerPlacesItsSettings) {
  if (std::string(GetParam().path).empty()) GTEST_SKIP() << "not built here";
  const std::vector<char> object = file_bytes(GetParam().path);
  ASSERT_FALSE(object.empty()) << GetParam().path;
  std::string why;
  EXPECT_EQ(finalize_object_settings(object, GetParam().form, &why), FinalizeSettings{}) << why;
  for (const FinalizeSettings& settings :
       {FinalizeSettings{0, 0}, FinalizeSettings{1000, 0x7f12'3456'7800},
        FinalizeSettings{0x0123456789abcdef, 0xfedcba9876543210}, FinalizeSettings{~std::uint64_t{0} - 1, 8}}) {
    const std::vector<char> placed = finalize_object_for_run(object, GetParam().form, settings, &why);
    ASSERT_TRUE(why.empty()) << why;
    ASSERT_EQ(placed.size(), object.size());
    EXPECT_EQ(finalize_object_settings(placed, GetParam().form, &why), settings) << why;
    // Only the slots' own bytes changed.
    std::size_t changed = 0;
    for (std::size_t i = 0; i < object.size(); ++i) changed += placed[i] != object[i];
    EXPECT_LE(changed, GetParam().form == FinalizeForm::Ptx ? 32u : 16u);
    EXPECT_GT(changed, 0u);
  }
}
INSTANTIATE_TEST_SUITE_P(Forms, BuiltFinalizeObject,
                         testing::Values(Built{FinalizeForm::SimObject, NUVO_RUN_FINALIZE_SIM_FILE},
                                         Built{FinalizeForm::Ptx, NUVO_RUN_FINALIZE_PTX_FILE}));

const std::string kBudgetPtx = "mov.u64 %rd1, 0xFFFFFFFFFFFFFFFF; /* nuvo-gpu-fuel-budget */\n";
const std::string kTotalAtPtx = "mov.u64 %rd2, 0x0000000000000000; /* nuvo-gpu-fuel-total-at */\n";

TEST(FinalizeObject, ThePtxImmediatesAreWrittenInHexAtTheirPlaces) {
  std::string why;
  const std::vector<char> placed =
      finalize_object_for_run(bytes_of(kBudgetPtx + kTotalAtPtx), FinalizeForm::Ptx, {1000, 0x7f0000001000}, &why);
  EXPECT_EQ(std::string(placed.begin(), placed.end()),
            "mov.u64 %rd1, 0x00000000000003E8; /* nuvo-gpu-fuel-budget */\n"
            "mov.u64 %rd2, 0x00007F0000001000; /* nuvo-gpu-fuel-total-at */\n")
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
  EXPECT_TRUE(finalize_object_for_run(bytes_of(GetParam().bytes), GetParam().form, {5, 8}, &why).empty());
  EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
  EXPECT_FALSE(finalize_object_settings(bytes_of(GetParam().bytes), GetParam().form, &why).has_value());
  EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
}
const std::string kBudgetSlot = std::string("nuvo-gpu-fuel-budget\0\0\0\0", 24) + std::string(8, '\xff');
const std::string kTotalAtTag("nuvo-gpu-fuel-total-at\0\0", 24);
const std::string kTotalAtSlot = kTotalAtTag + std::string(8, '\0');
INSTANTIATE_TEST_SUITE_P(
    Objects, UnusableFinalizeObject,
    testing::Values(Unusable{FinalizeForm::SimObject, "\x7f" "ELF no slot here", "budget's slot 0 times"},
                    Unusable{FinalizeForm::SimObject, kBudgetSlot + "only the budget", "address's slot 0 times"},
                    Unusable{FinalizeForm::SimObject, kBudgetSlot + kTotalAtSlot + kBudgetSlot, "budget's slot 2 times"},
                    Unusable{FinalizeForm::SimObject, kBudgetSlot + kTotalAtTag + "\0\0", "ends inside"},
                    Unusable{FinalizeForm::Ptx, ".entry finalize_kernel()", "budget's slot 0 times"},
                    Unusable{FinalizeForm::Ptx, kBudgetPtx + kBudgetPtx + kTotalAtPtx, "budget's slot 2 times"},
                    Unusable{FinalizeForm::Ptx, "mov.u64 %rd1, -1; /* nuvo-gpu-fuel-budget */\n" + kTotalAtPtx,
                             "budget is not a 64-bit hex"},
                    Unusable{FinalizeForm::Ptx, kBudgetPtx + "mov.u64 %rd2, 0x000000000000000G; /* nuvo-gpu-fuel-total-at */",
                             "address is not a 64-bit hex"}));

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
        PtxCase{"call.uni (retval0), finalize_kernel, (param0);", "finalize_kernel", 1},
        // Comments, strings and longer names are not the trusted names.
        PtxCase{"// finalize_kernel\n/* nuvo_gpu_fuel_total */\n.file 1 \"finalize_kernel.cu\"", "", 0},
        PtxCase{".visible .entry my_finalize_kernel(\n.global .u64 nuvo_gpu_fuel_total2;", "", 0},
        PtxCase{".visible .entry count_up(.param .u64 p)\n{\n\tret;\n}\n", "", 0},
        // The budget is no global any more: its old name is an algorithm's own to use.
        PtxCase{".visible .global .align 8 .u64 nuvo_gpu_fuel_budget = -1;", "", 0}));

TEST(AlgorithmPtx, TheSearchAlgorithmsPtxIsAccepted) {
  const std::vector<char> ptx = file_bytes(NUVO_RUN_ALGORITHM_PTX);
  if (ptx.empty()) GTEST_SKIP() << "no PTX built here";
  EXPECT_EQ(ptx_reserved_name_problem({ptx.data(), ptx.size()}), "");
}

}  // namespace
