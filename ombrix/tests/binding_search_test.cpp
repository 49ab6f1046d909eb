// The library search, run in child processes (binding_probe) whose LD_LIBRARY_PATH is a
// temporary folder of links: which file is opened at which attempt, the faults, one
// search under concurrent first calls, independence of the libraries, and binding
// against NVIDIA's own files where they are installed.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ombrix/lib.hpp"
#include "test_support.hpp"

namespace {

using ombrix_test::ChildResult;
using ombrix_test::file_exists;
using ombrix_test::LinkDir;
using ombrix_test::run_child;

// Runs the probe with `dir` as its search path. The probe catches a binding fault, prints it as
// `panic=` and still exits with 0, so a nonzero status here means a usage error, a library not
// compiled into the probe or a crash. The check is non-fatal: the caller still gets the result and
// its own expectations run as well.
ChildResult probe(const std::string& lib, const std::vector<std::string>& mode, const LinkDir& dir) {
  std::vector<std::string> args{OMBRIX_BINDING_PROBE, lib};
  args.insert(args.end(), mode.begin(), mode.end());
  ChildResult r = run_child(args, dir.str());
  EXPECT_EQ(r.exit_status, 0) << r.out;
  return r;
}

#ifdef OMBRIX_STUB_DRIVER_FULL

TEST(DriverSearch, OnlyTheLastCandidatePresentOpensAtTheThirteenthAttempt) {
  LinkDir dir;
  // `libcuda.so.1` is the last of the thirteen names made from "cuda", so twelve attempts fail
  // before this link is reached. `opens` counts just the attempt that succeeded, while
  // `open_attempts` counts them all.
  dir.link("libcuda.so.1", OMBRIX_STUB_DRIVER_FULL);
  ChildResult r = probe("driver", {"calls"}, dir);
  EXPECT_EQ(r.get("result"), "0") << r.out;
  EXPECT_EQ(r.get("open_attempts"), "13");
  EXPECT_EQ(r.get("opens"), "1");
  EXPECT_EQ(r.get("searches"), "1");
  // One lookup for each function in the driver table; a smaller number would mean that binding
  // stopped early.
  EXPECT_EQ(r.get("lookups"), "437");
  EXPECT_EQ(r.get("state"), "2");
  // The second call goes straight through the table.
  EXPECT_EQ(r.get("second_result"), "0");
  // The probe sums searches, open attempts, lookups and closes before and after its second call,
  // so a difference of 0 rules out all four kinds of loader work.
  EXPECT_EQ(r.get("second_loader_ops"), "0");
}

TEST(DriverSearch, NoDriverFaultsNamingCudaAndListingAllTwentySixNames) {
  LinkDir dir;
  ChildResult r = probe("driver", {"calls"}, dir);
  std::vector<std::string> all = ombrix::get_lib_name_candidates("cuda");
  // The order matters for the text compared below: the thirteen "cuda" names come first, then the
  // thirteen "nvcuda" names, and the message quotes "cuda" alone as the library.
  for (auto& n : ombrix::get_lib_name_candidates("nvcuda")) all.push_back(n);
  EXPECT_EQ(r.get("panic"), ombrix::no_lib_found_message("cuda", all)) << r.out;
  EXPECT_NE(r.get("panic").find("load the \"cuda\" shared library"), std::string::npos);
  EXPECT_EQ(r.get("open_attempts"), "26");
  EXPECT_EQ(r.get("opens"), "0");
  // A failed search leaves the cell in state 0, not in the state 2 that a successful one reaches,
  // so a later call may search again.
  EXPECT_EQ(r.get("state"), "0");
}

TEST(DriverSearch, ConcurrentFirstCallsCauseOneSearch) {
  LinkDir dir;
  dir.link("libcuda.so.1", OMBRIX_STUB_DRIVER_FULL);
  // The probe's threads spin until all eight are running and then call at once. If two of them had
  // searched, the attempts and lookups would come out as multiples of 13 and 437.
  ChildResult r = probe("driver", {"threads", "8"}, dir);
  EXPECT_EQ(r.get("completed_calls"), "8") << r.out;
  EXPECT_EQ(r.get("searches"), "1");
  EXPECT_EQ(r.get("open_attempts"), "13");
  EXPECT_EQ(r.get("lookups"), "437");
}

TEST(DriverSearch, AFaultedSearchRunsAgainFromTheFirstCandidate) {
  LinkDir dir;
  // The incomplete file sits at the first candidate name, so each search opens one file, fails on
  // a symbol and closes it again.
  dir.link("libcuda.so", OMBRIX_STUB_DRIVER_MISSING);
  ChildResult r = probe("driver", {"retry"}, dir);
  EXPECT_NE(r.get("first_panic").find("Expected symbol in library: "), std::string::npos) << r.out;
  EXPECT_EQ(r.get("first_state"), "0");
  EXPECT_EQ(r.get("first_searches"), "1");
  EXPECT_EQ(r.get("first_open_attempts"), "1");
  EXPECT_EQ(r.get("again_panic"), r.get("first_panic"));
  // The loader counts add up over the life of the process, so 2 means one more search, and
  // likewise one more attempt and one more close. A retry that resumed at the second candidate
  // would instead add attempts for names that are not in the folder.
  EXPECT_EQ(r.get("again_searches"), "2");
  EXPECT_EQ(r.get("again_open_attempts"), "2");
  EXPECT_EQ(r.get("again_closes"), "2");
}

#endif  // OMBRIX_STUB_DRIVER_FULL

#ifdef OMBRIX_STUB_DRIVER_LAZY
// The library is opened with lazy binding only: a file with an unresolved function
// reference still opens (immediate binding would refuse it), and its symbols stay local.
TEST(DriverSearch, OpensWithLazyBindingAndKeepsTheLibrarysSymbolsLocal) {
  LinkDir dir;
  dir.link("libcuda.so", OMBRIX_STUB_DRIVER_LAZY);
  ChildResult r = probe("driver", {"calls"}, dir);
  // "<absent>" is what `get` yields for a key the child did not print, so this checks that no
  // fault was reported.
  EXPECT_EQ(r.get("panic"), "<absent>") << r.out;
  EXPECT_EQ(r.get("result"), "0") << r.out;
  EXPECT_EQ(r.get("open_attempts"), "1");
  EXPECT_EQ(r.get("lookups"), "437");
  EXPECT_EQ(r.get("stub_symbols_global"), "0");
}
#endif

// A library missing one symbol aborts the search even when a later candidate is complete.
struct MissingCase {
  // `base` is the stem of the file name, which can differ from `lib`, as in "runtime" and
  // "cudart". `hidden` is the symbol that the `missing` file lacks and the `full` file has.
  std::string lib, base, missing, full, hidden;
};
// GoogleTest finds this overload through the argument's namespace and prints the short name in
// place of the struct's raw bytes.
void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.lib; }

std::vector<MissingCase> missing_cases() {
  std::vector<MissingCase> v;
// Pastes MACRO into three names: DRIVER gives OMBRIX_STUB_DRIVER_MISSING, _FULL and _HIDDEN. The
// guards below test only the _FULL name, so the build has to define the three together.
#define OMBRIX_MISSING_CASE(LIB, BASE, MACRO) \
  v.push_back({LIB, BASE, OMBRIX_STUB_##MACRO##_MISSING, OMBRIX_STUB_##MACRO##_FULL, OMBRIX_STUB_##MACRO##_HIDDEN})
#ifdef OMBRIX_STUB_DRIVER_FULL
  OMBRIX_MISSING_CASE("driver", "cuda", DRIVER);
#endif
#ifdef OMBRIX_STUB_RUNTIME_FULL
  OMBRIX_MISSING_CASE("runtime", "cudart", RUNTIME);
#endif
#ifdef OMBRIX_STUB_CUBLAS_FULL
  OMBRIX_MISSING_CASE("cublas", "cublas", CUBLAS);
#endif
#ifdef OMBRIX_STUB_CUBLASLT_FULL
  OMBRIX_MISSING_CASE("cublaslt", "cublasLt", CUBLASLT);
#endif
#ifdef OMBRIX_STUB_CURAND_FULL
  OMBRIX_MISSING_CASE("curand", "curand", CURAND);
#endif
#ifdef OMBRIX_STUB_NVRTC_FULL
  OMBRIX_MISSING_CASE("nvrtc", "nvrtc", NVRTC);
#endif
  return v;
}

class MissingSymbol : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MissingSymbol, AbortsEvenIfALaterCandidateIsComplete) {
  const MissingCase& c = GetParam();
  LinkDir dir;
  dir.link("lib" + c.base + ".so", c.missing);
  // The complete file takes the last candidate name, so a search that skipped the broken file
  // would reach it and succeed. One open attempt and the fault show that it was not tried.
  dir.link("lib" + c.base + ".so.1", c.full);
  ChildResult r = probe(c.lib, {"calls"}, dir);
  // The text after the prefix is the dynamic loader's own message, which starts with the path it
  // found through the search folder.
  EXPECT_EQ(r.get("panic"), "Expected symbol in library: " + dir.str() + "/lib" + c.base +
                                ".so: undefined symbol: " + c.hidden)
      << r.out;
  EXPECT_EQ(r.get("open_attempts"), "1");
  EXPECT_EQ(r.get("closes"), "1");
  EXPECT_EQ(r.get("state"), "0");
}

// The returned string becomes part of the test name, so it has to be unique in the list and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Stubs, MissingSymbol, ::testing::ValuesIn(missing_cases()),
                         [](const auto& info) { return info.param.lib; });

#if defined(OMBRIX_STUB_NVRTC_FULL) && defined(OMBRIX_STUB_DRIVER_FULL)
TEST(Independence, UsingOnlyNvrtcNeverOpensTheDriver) {
  LinkDir dir;
  dir.link("libnvrtc.so", OMBRIX_STUB_NVRTC_FULL);
  dir.link("libcuda.so", OMBRIX_STUB_DRIVER_FULL);  // available, yet never wanted
  ChildResult r = probe("nvrtc", {"calls"}, dir);
  EXPECT_EQ(r.get("result"), "0") << r.out;
  EXPECT_EQ(r.get("open_attempts"), "1");
  // The probe walks the objects mapped into its process, so this would also notice a driver that
  // came in as a dependency and not through the counted loader calls.
  EXPECT_EQ(r.get("driver_mapped"), "0");
}
#endif

// ----- NVIDIA's own files --------------------------------------------------------------

struct RealCase {
  // Used as the test name suffix, so it must stay unique and free of spaces and punctuation.
  std::string label;
  std::string lib;
  std::vector<std::pair<std::string, std::string>> links;  // file name -> target
  std::string lookups;        // expected bound entries, or "" when the binding must fault
  std::string panic_contains; // expected part of the fault text
  std::string result;         // expected result of the probe's call, "" for any
};
void PrintTo(const RealCase& c, std::ostream* os) { *os << c.label; }

// With no toolkit configured this gives an empty path, not "/lib64/...", which would point into
// the root folder. `Bind` then names the link in its skip message, as there is no target to show.
std::string toolkit(const std::string& rel) {
  std::string t = OMBRIX_CUDA_TOOLKIT;
  return t.empty() ? std::string() : t + "/" + rel;
}
std::string cuda12(const std::string& rel) {
  std::string t = OMBRIX_CUDA12_DIR;
  return t.empty() ? std::string() : t + "/nvidia/" + rel;
}

std::vector<RealCase> real_cases() {
  std::vector<RealCase> v;
  v.push_back({"toolkit_stub_driver", "driver", {{"libcuda.so", toolkit("lib64/stubs/libcuda.so")}}, "437", "", "34"});
  // Without a GPU cuBLAS cannot initialise: cublasCreate_v2 reports 1.
  v.push_back({"toolkit_cublas", "cublas", {{"libcublas.so", toolkit("lib64/libcublas.so")}}, "505", "", "1"});
  // The probe's call returns the cuBLASLt version, which depends on the installation, so no result
  // is fixed here.
  v.push_back({"toolkit_cublaslt", "cublaslt", {{"libcublasLt.so", toolkit("lib64/libcublasLt.so")}}, "44", "", ""});
  // Linked under its versioned name, the twelfth candidate, so this case also passes over names
  // that are not in the folder.
  v.push_back({"toolkit_curand", "curand", {{"libcurand.so.10", toolkit("lib64/libcurand.so.10")}}, "27", "", "0"});
  // NVRTC 13 lacks nvrtcGetNVVM and nvrtcGetNVVMSize; a later, complete candidate does
  // not rescue the search.
  v.push_back({"toolkit_nvrtc13", "nvrtc",
               {{"libnvrtc.so", toolkit("lib64/libnvrtc.so")},
#ifdef OMBRIX_STUB_NVRTC_FULL
                {"libnvrtc.so.1", OMBRIX_STUB_NVRTC_FULL}
#endif
               },
               "", "undefined symbol: nvrtcGetNVVM", ""});
  // The link drops the version suffix, so the file is found under the first candidate name
  // whatever its own name is.
  v.push_back({"cuda12_runtime", "runtime", {{"libcudart.so", cuda12("cuda_runtime/lib/libcudart.so.12")}}, "303", "", "0"});
  v.push_back({"cuda12_nvrtc", "nvrtc", {{"libnvrtc.so", cuda12("cuda_nvrtc/lib/libnvrtc.so.12")}}, "21", "", "0"});
  return v;
}

class RealLibraries : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealLibraries, Bind) {
  const RealCase& c = GetParam();
  // All targets are checked before any link is made, so a partly installed set skips the case and
  // does not fail it.
  for (auto& [name, target] : c.links)
    if (!file_exists(target)) GTEST_SKIP() << "not installed: " << (target.empty() ? name : target);
  LinkDir dir;
  for (auto& [name, target] : c.links) dir.link(name, target);
  // Calls `run_child` directly because `probe` would record a failure for exit status 2, which
  // here only means that the library was not compiled into the probe.
  ChildResult r = run_child({OMBRIX_BINDING_PROBE, c.lib, "calls"}, dir.str());
  if (r.exit_status == 2) GTEST_SKIP() << "binding of " << c.lib << " not built";
  ASSERT_EQ(r.exit_status, 0) << r.out;
  if (c.lookups.empty()) {
    // `rfind` with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.get("panic").rfind("Expected symbol in library: ", 0), 0u) << r.out;
    EXPECT_NE(r.get("panic").find(c.panic_contains), std::string::npos) << r.out;
    EXPECT_EQ(r.get("open_attempts"), "1");
    EXPECT_EQ(r.get("state"), "0");
  } else {
    EXPECT_EQ(r.get("panic"), "<absent>") << r.out;
    EXPECT_EQ(r.get("lookups"), c.lookups);
    if (!c.result.empty()) EXPECT_EQ(r.get("result"), c.result) << r.out;
    EXPECT_EQ(r.get("second_loader_ops"), "0");
  }
}

INSTANTIATE_TEST_SUITE_P(Nvidia, RealLibraries, ::testing::ValuesIn(real_cases()),
                         [](const auto& info) { return info.param.label; });

}  // namespace
