// The bindings' calls as the libraries see them: recording stand-ins (fake_library.cpp)
// whose hooks receive the real arguments, over the simulated driver for the objects that
// need a context and a stream.
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "fake.hpp"
#include "ombrix/cublaslt/safe/safe.hpp"
#include "ombrix/curand/safe/safe.hpp"
#include "ombrix/driver/safe/core.hpp"
#include "ombrix/nvrtc/safe/safe.hpp"
#include "ombrix/runtime/result/result.hpp"

namespace {

using libs_test::Fake;
using ombrix::Handle;
using ombrix::driver::safe::CudaContext;
using ombrix::driver::safe::CudaStream;

Fake& fake_runtime() {
  static Fake f(OMBRIX_FAKE_RUNTIME);
  return f;
}
Fake& fake_lt() {
  static Fake f(OMBRIX_FAKE_CUBLASLT);
  return f;
}
Fake& fake_curand() {
  static Fake f(OMBRIX_FAKE_CURAND);
  return f;
}
Fake& fake_nvrtc() {
  static Fake f(OMBRIX_FAKE_NVRTC);
  return f;
}

// One context is shared by the tests that need it, and callers get a copy of the handle. If
// creation throws, the static stays uninitialised and the next call tries again.
Handle<CudaContext> context() {
  static Handle<CudaContext> ctx = [] {
    auto c = CudaContext::create(0);
    if (!c) throw std::runtime_error("no simulated context: " + c.error().to_string());
    return std::move(*c);
  }();
  return ctx;
}

// The accessor is a template argument, so each alias below is a separate fixture bound to its own
// library, which is opened only when F() first runs.
template <Fake& (*F)()>
class WithFake : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(F().ok()) << F().error();
    F().reset();
  }
  // Hooks point at functions and globals of a single test, so they are removed before the next one
  // starts.
  void TearDown() override { F().reset(); }
  Fake& fake() { return F(); }
};

// ---- runtime ------------------------------------------------------------------------------

namespace rt = ombrix::runtime::result;
namespace rts = ombrix::runtime::sys;
using Runtime = WithFake<fake_runtime>;

// The null flags describe the latest call only, while calls adds up over the whole test.
struct MemInfoCall {
  bool free_null = false, total_null = false;
  int calls = 0;
} g_meminfo;

TEST_F(Runtime, TotalAndFreeMemoryEachReturnTheirOwnFigureAndPassNoNullAddress) {
  g_meminfo = {};
  // The two figures differ, so returning the wrong one shows up as 999 in place of 111 or the
  // reverse. The null checks let the hook report a missing address instead of crashing on it.
  fake().hook("cudaMemGetInfo", +[](std::size_t* free, std::size_t* total) -> rts::cudaError_t {
    ++g_meminfo.calls;
    g_meminfo.free_null = free == nullptr;
    g_meminfo.total_null = total == nullptr;
    if (free) *free = 111;
    if (total) *total = 999;
    return 0;
  });
  auto total = rt::device::total_mem();
  ASSERT_TRUE(total.ok());
  EXPECT_EQ(*total, 999u);
  EXPECT_FALSE(g_meminfo.free_null);
  EXPECT_FALSE(g_meminfo.total_null);
  auto free = rt::device::free_mem();
  ASSERT_TRUE(free.ok());
  EXPECT_EQ(*free, 111u);
  // Checked again because the second query overwrote the flags of the first.
  EXPECT_FALSE(g_meminfo.free_null);
  EXPECT_FALSE(g_meminfo.total_null);
  auto both = rt::get_mem_info();
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both->first, 111u);
  EXPECT_EQ(both->second, 999u);
  // Three queries gave three library calls, so each wrapper asks the library once.
  EXPECT_EQ(g_meminfo.calls, 3);
}

TEST_F(Runtime, AFailingStreamCreateGivesAnErrorNeverAHandle) {
  // Even a library that writes a handle before failing yields no handle.
  fake().hook("cudaStreamCreateWithFlags", +[](rts::cudaStream_t* s, unsigned) -> rts::cudaError_t {
    *s = reinterpret_cast<rts::cudaStream_t>(0x1234);
    return 2;
  });
  auto s = rt::stream::create(1);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().status(), 2);
  // Reading the value of a failed result throws, so the handle written by the hook can't be
  // reached that way.
  EXPECT_THROW((void)s.value(), ombrix::Panic);
}

// The kind and value start at -1, which none of the calls below passes, so an argument that wasn't
// recorded can't look like a real one.
struct Recorded {
  void* a = nullptr;
  const void* b = nullptr;
  std::size_t n = 0;
  int kind = -1;
  int value = -1;
  rts::cudaStream_t stream = nullptr;
} g_rec;

TEST_F(Runtime, CopiesAndAllocationsPassTheStreamLastAndCopyKindThree) {
  // An arbitrary bit pattern is enough, because the hooks only store the stream and don't
  // dereference it.
  const auto stream = reinterpret_cast<rts::cudaStream_t>(0xabc0);
  fake().hook("cudaMemcpyAsync", +[](void* d, const void* s, std::size_t n, rts::cudaMemcpyKind k,
                                     rts::cudaStream_t st) -> rts::cudaError_t {
    // The fields are filled in declaration order: destination, source, byte count, kind, an unused
    // value of -1, then the stream.
    g_rec = {d, s, n, k, -1, st};
    return 0;
  });
  ASSERT_TRUE(rt::memcpy_dtod_async(0x1000, 0x2000, 64, stream).ok());
  EXPECT_EQ(g_rec.a, reinterpret_cast<void*>(0x1000));
  EXPECT_EQ(g_rec.b, reinterpret_cast<const void*>(0x2000));
  EXPECT_EQ(g_rec.n, 64u);
  EXPECT_EQ(g_rec.kind, 3);
  EXPECT_EQ(g_rec.stream, stream);

  fake().hook("cudaMallocAsync", +[](void** p, std::size_t n, rts::cudaStream_t st) -> rts::cudaError_t {
    // Clears what the copy left behind; otherwise the old stream, which is the same one, would
    // satisfy the check below even if this call recorded nothing.
    g_rec = {};
    g_rec.n = n;
    g_rec.stream = st;
    *p = reinterpret_cast<void*>(0x7000);
    return 0;
  });
  auto p = rt::malloc_async(stream, 4096);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, 0x7000u);
  EXPECT_EQ(g_rec.n, 4096u);
  EXPECT_EQ(g_rec.stream, stream);

  fake().hook("cudaMemsetAsync", +[](void* d, int v, std::size_t n, rts::cudaStream_t st) -> rts::cudaError_t {
    g_rec = {d, nullptr, n, -1, v, st};
    return 0;
  });
  ASSERT_TRUE(rt::memset_d8_async(0x3000, 0xff, 10, stream).ok());
  EXPECT_EQ(g_rec.value, 255);  // widened, not sign-extended
  EXPECT_EQ(g_rec.stream, stream);
}

unsigned char g_desc[40];
TEST_F(Runtime, ExternalMemoryDescriptorsReachTheLibraryFilledCompletely) {
  // The nonzero fill shows when the hook did not run, since its copy replaces all 40 bytes.
  std::memset(g_desc, 0xcc, sizeof g_desc);
  fake().hook("cudaImportExternalMemory",
              +[](rts::cudaExternalMemory_t* m, const rts::cudaExternalMemoryHandleDesc* d) -> rts::cudaError_t {
                std::memcpy(g_desc, d, 40);
                *m = reinterpret_cast<rts::cudaExternalMemory_t>(0x5000);
                return 0;
              });
  auto m = rt::external_memory::import_external_memory_opaque_fd(9, 1 << 20);
  ASSERT_TRUE(m.ok());
  // Built by the binding's own function from the same arguments, so this comparison shows that the
  // descriptor arrives unchanged.
  const auto expected = rt::external_memory::opaque_fd_descriptor(9, 1 << 20);
  EXPECT_EQ(std::memcmp(g_desc, &expected, 40), 0);
  // These bytes are checked separately because two descriptors built the same way could agree on
  // leftover values there; they must be zero.
  for (int i : {4, 5, 6, 7, 36, 37, 38, 39}) EXPECT_EQ(g_desc[i], 0) << i;
}

TEST_F(Runtime, TheBlockSizeQueriesGoToTheDriver) {
  (void)context();  // the simulated driver is initialised
  // The null function makes the query fail. The nonzero status and the empty runtime log together
  // show that the error came from elsewhere than the runtime library.
  auto r = rt::occupancy::max_potential_block_size(nullptr, nullptr, 0, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().status(), 0);
  EXPECT_TRUE(fake().log().empty()) << "the runtime library was called";
}

// ---- cuBLASLt -----------------------------------------------------------------------------

namespace lt = ombrix::cublaslt;
namespace lts = ombrix::cublaslt::sys;
using Lt = WithFake<fake_lt>;

// One attribute write as the library receives it. The defaulted comparison lets whole sequences be
// compared, including the byte size, so a value written with the wrong width fails.
struct Attr {
  int attr;
  std::size_t size;
  std::int64_t value;
  bool operator==(const Attr&) const = default;
};
std::vector<Attr> g_attrs;
int g_fail_attr_call = 0;  // 1-based call that fails, 0: none

// Shared by the three attribute setters, so writes to different objects land in one list in call
// order.
lts::cublasStatus_t record_attr(int attr, const void* buf, std::size_t size) {
  // Starting from zero matters for narrow values: a 4-byte 5 fills the low half on a little-endian
  // machine and reads back as 5. It isn't sign-extended, so a 4-byte -1 would read as 4294967295.
  std::int64_t v = 0;
  // At most 8 bytes are kept, although the recorded size is the one passed in.
  std::memcpy(&v, buf, size < 8 ? size : 8);
  g_attrs.push_back({attr, size, v});
  // The write is recorded before the comparison, so the count includes the current call: with
  // g_fail_attr_call at 1, the first write is in the list and returns 7.
  return static_cast<int>(g_attrs.size()) == g_fail_attr_call ? 7 : 0;
}

// Clears the list and the failure setting as well as installing hooks, so a test must choose its
// failing call after this, not before.
void hook_attrs(Fake& f) {
  g_attrs.clear();
  g_fail_attr_call = 0;
  // The create hooks write nonnull handles, as a successful library call would. The destroy
  // functions stay unhooked and return the current status, normally 0.
  f.hook("cublasLtMatmulDescCreate",
         +[](lts::cublasLtMatmulDesc_t* d, lts::cublasComputeType_t, lts::cudaDataType_t) -> lts::cublasStatus_t {
           *d = reinterpret_cast<lts::cublasLtMatmulDesc_t>(0x10);
           return 0;
         });
  f.hook("cublasLtMatrixLayoutCreate",
         +[](lts::cublasLtMatrixLayout_t* l, lts::cudaDataType, std::uint64_t, std::uint64_t,
             std::int64_t) -> lts::cublasStatus_t {
           *l = reinterpret_cast<lts::cublasLtMatrixLayout_t>(0x20);
           return 0;
         });
  f.hook("cublasLtMatmulDescSetAttribute",
         +[](lts::cublasLtMatmulDesc_t, lts::cublasLtMatmulDescAttributes_t a, const void* b,
             std::size_t n) { return record_attr(a, b, n); });
  f.hook("cublasLtMatrixLayoutSetAttribute",
         +[](lts::cublasLtMatrixLayout_t, lts::cublasLtMatrixLayoutAttribute_t a, const void* b,
             std::size_t n) { return record_attr(a, b, n); });
  f.hook("cublasLtMatmulPreferenceSetAttribute",
         +[](lts::cublasLtMatmulPreference_t, lts::cublasLtMatmulPreferenceAttributes_t a,
             const void* b, std::size_t n) { return record_attr(a, b, n); });
}

// One input combination for set_epilogue and the exact writes it must cause; bias says whether a
// bias address is passed at all.
struct EpilogueCase {
  const char* name;
  std::optional<lt::safe::EpilogueActivation> activation;
  bool bias;
  std::optional<std::int64_t> stride;
  std::vector<Attr> expected;
};
class Epilogue : public Lt, public ::testing::WithParamInterface<EpilogueCase> {};
constexpr std::uint64_t kBias = 0xdead0000;

TEST_P(Epilogue, WritesTheAttributeSequence) {
  hook_attrs(fake());
  const auto& p = GetParam();
  auto desc = lt::safe::MatmulDesc::create(68, 0);
  ASSERT_TRUE(desc.ok());
  const std::uint64_t bias = kBias;
  // The bias is passed by pointer, and null means there is none. The recorded value must be kBias
  // itself, read through that pointer, not the address of the local variable.
  ASSERT_TRUE(desc->set_epilogue(p.activation, p.bias ? &bias : nullptr, p.stride).ok());
  EXPECT_EQ(g_attrs, p.expected);
}
using lt::safe::EpilogueActivation;
// Without a bias only attribute 7 is written: 1 for no activation, 2 for ReLU, 32 for GELU. A bias
// adds 4, except that bias alone gives 4, so ReLU becomes 6 and GELU 36. The bias address goes
// first, then the stride if given, and attribute 7 last. A stride without a bias is dropped, as
// the 64 in the third case shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, Epilogue,
    ::testing::Values(
        EpilogueCase{"nothing", std::nullopt, false, std::nullopt, {{7, 4, 1}}},
        EpilogueCase{"relu", EpilogueActivation::ReLU, false, std::nullopt, {{7, 4, 2}}},
        EpilogueCase{"gelu_stride_ignored", EpilogueActivation::GELU, false, 64, {{7, 4, 32}}},
        EpilogueCase{"bias", std::nullopt, true, std::nullopt, {{8, 8, (std::int64_t)kBias}, {7, 4, 4}}},
        EpilogueCase{"bias_relu", EpilogueActivation::ReLU, true, std::nullopt,
                     {{8, 8, (std::int64_t)kBias}, {7, 4, 6}}},
        EpilogueCase{"bias_stride_gelu", EpilogueActivation::GELU, true, 128,
                     {{8, 8, (std::int64_t)kBias}, {10, 8, 128}, {7, 4, 36}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lt, EpilogueStopsAtTheFirstFailingCall) {
  hook_attrs(fake());
  auto desc = lt::safe::MatmulDesc::create(68, 0);
  ASSERT_TRUE(desc.ok());
  g_fail_attr_call = 1;
  const std::uint64_t bias = kBias;
  auto r = desc->set_epilogue(EpilogueActivation::GELU, &bias, 128);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().status(), 7);
  // The one entry is the failing bias write itself; the stride and the epilogue value were not
  // attempted.
  EXPECT_EQ(g_attrs.size(), 1u);
}

// The operands are set out of order, C, A, B, so the list proves that the number follows the
// operand and not the call: A is 3, B is 4 and C is 5.
TEST_F(Lt, TransposeWritesAttributeThreePlusTheOperand) {
  hook_attrs(fake());
  auto desc = lt::safe::MatmulDesc::create(68, 0);
  ASSERT_TRUE(desc.ok());
  ASSERT_TRUE(desc->set_transpose(true, lt::safe::MatmulOperand::C).ok());
  ASSERT_TRUE(desc->set_transpose(false, lt::safe::MatmulOperand::A).ok());
  ASSERT_TRUE(desc->set_transpose(true, lt::safe::MatmulOperand::B).ok());
  EXPECT_EQ(g_attrs, (std::vector<Attr>{{5, 4, 1}, {3, 4, 0}, {4, 4, 1}}));
}

TEST_F(Lt, BatchSetsCountThenStrideAndStopsAfterAFailedCount) {
  hook_attrs(fake());
  auto layout = lt::safe::MatrixLayout::create(0, 4, 4, 4);
  ASSERT_TRUE(layout.ok());
  // A stride of 2^40 doesn't fit in 32 bits, so it would be lost if written as a 4-byte value like
  // the count.
  ASSERT_TRUE(layout->set_batch(3, 1LL << 40).ok());
  EXPECT_EQ(g_attrs, (std::vector<Attr>{{5, 4, 3}, {6, 8, 1LL << 40}}));
  // Emptying the list also restarts the numbering of calls, so the 1 below means the next write
  // and not the one made earlier.
  g_attrs.clear();
  g_fail_attr_call = 1;
  EXPECT_EQ(layout->set_batch(3, 16).error().status(), 7);
  EXPECT_EQ(g_attrs.size(), 1u);
}

TEST_F(Lt, WorkspaceSizePreferenceIsAttributeOneAsSixtyFourBits) {
  hook_attrs(fake());
  // hook_attrs covers only the preference's setter, so its creation needs a hook here to supply a
  // handle.
  fake().hook("cublasLtMatmulPreferenceCreate", +[](lts::cublasLtMatmulPreference_t* p) -> lts::cublasStatus_t {
    *p = reinterpret_cast<lts::cublasLtMatmulPreference_t>(0x30);
    return 0;
  });
  auto pref = lt::safe::MatmulPref::create();
  ASSERT_TRUE(pref.ok());
  ASSERT_TRUE(pref->set_workspace_size(33554432).ok());
  // 33554432 would fit in 4 bytes, so it is the recorded size of 8 that proves the width.
  EXPECT_EQ(g_attrs, (std::vector<Attr>{{1, 8, 33554432}}));
}

// What the library reports, as call status, number of candidates and the candidate's state,
// together with the status the binding must return for it.
struct HeuristicCase {
  const char* name;
  int call_status;
  int returned;
  int state;
  int expected_status;  // 0: success
};
HeuristicCase g_heuristic;
class Heuristic : public Lt, public ::testing::WithParamInterface<HeuristicCase> {};
TEST_P(Heuristic, FollowsTheThreeErrorRulesInOrder) {
  // The hook can't capture the parameter, so the case is copied to a global before the call.
  g_heuristic = GetParam();
  fake().hook("cublasLtMatmulAlgoGetHeuristic",
              +[](lts::cublasLtHandle_t, lts::cublasLtMatmulDesc_t, lts::cublasLtMatrixLayout_t,
                  lts::cublasLtMatrixLayout_t, lts::cublasLtMatrixLayout_t,
                  lts::cublasLtMatrixLayout_t, lts::cublasLtMatmulPreference_t, int requested,
                  lts::cublasLtMatmulHeuristicResult_t* out, int* count) -> lts::cublasStatus_t {
                // Requires the binding to ask for one candidate and to zero the count beforehand.
                // Otherwise 99 is returned, which matches no case's expected status and so fails
                // the test.
                if (requested != 1 || *count != 0) return 99;
                *count = g_heuristic.returned;
                out->state = g_heuristic.state;
                out->workspaceSize = 512;
                return g_heuristic.call_status;
              });
  // Null handles are enough, since the hook ignores them.
  auto r = lt::result::get_matmul_algo_heuristic(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr);
  if (GetParam().expected_status == 0) {
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->workspaceSize, 512u);
  } else {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().status(), GetParam().expected_status);
  }
}
// The call status is judged first, then the count, then the state. With 7, 0 and 3 the answer is
// 7; with 0, 0 and 13 the missing candidate wins and gives 15; only with a count of 1 does the
// state 13 come through.
INSTANTIATE_TEST_SUITE_P(
    Rules, Heuristic,
    ::testing::Values(HeuristicCase{"found", 0, 1, 0, 0},
                      HeuristicCase{"none_found_is_not_supported", 0, 0, 0, 15},
                      HeuristicCase{"call_status_first", 7, 0, 3, 7},
                      HeuristicCase{"failed_state", 0, 1, 13, 13},
                      HeuristicCase{"count_before_state", 0, 0, 13, 15}),
    [](const auto& info) { return std::string(info.param.name); });

const void* g_matmul_args[8];
// The binding takes beta right after alpha, while the library takes it after the second layout.
// The library's alpha, a, b, beta and c are all const void*, so a wrong order would compile and
// only this comparison shows it.
TEST_F(Lt, MatmulPassesBetaWhereTheLibraryWantsIt) {
  fake().hook("cublasLtMatmul",
              +[](lts::cublasLtHandle_t, lts::cublasLtMatmulDesc_t, const void* alpha, const void* a,
                  lts::cublasLtMatrixLayout_t, const void* b, lts::cublasLtMatrixLayout_t,
                  const void* beta, const void* c, lts::cublasLtMatrixLayout_t, void* d,
                  lts::cublasLtMatrixLayout_t, const lts::cublasLtMatmulAlgo_t*, void* ws,
                  std::size_t, lts::cudaStream_t) -> lts::cublasStatus_t {
                const void* v[8] = {alpha, a, b, beta, c, d, ws, nullptr};
                std::memcpy(g_matmul_args, v, sizeof v);
                return 0;
              });
  float alpha = 1, beta = 0;
  // Only the addresses are used, to give each argument a distinct pointer; the contents are not
  // read.
  char a, b, c, d, ws;
  ASSERT_TRUE(lt::result::matmul(nullptr, nullptr, &alpha, &beta, &a, nullptr, &b, nullptr, &c,
                                 nullptr, &d, nullptr, nullptr, &ws, 1, nullptr)
                  .ok());
  const void* expected[8] = {&alpha, &a, &b, &beta, &c, &d, &ws, nullptr};
  // Stops at 7 because the eighth slot is a null filler.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(g_matmul_args[i], expected[i]) << i;
}

TEST_F(Lt, AFailedReleaseIsAFaultNamingTheObject) {
  hook_attrs(fake());
  fake().hook("cublasLtMatrixLayoutDestroy", +[](lts::cublasLtMatrixLayout_t) -> lts::cublasStatus_t { return 14; });
  // Each object is moved out of its result first: the release fault unwinds from the
  // object's own destructor, which a standard container's destructor could not let through.
  try {
    // The moved-from layout is destroyed while the fault unwinds. It must not release again,
    // because a second exception thrown during unwinding ends the process.
    auto layout = lt::safe::MatrixLayout::create(0, 2, 2, 2);
    ASSERT_TRUE(layout.ok());
    { lt::safe::MatrixLayout owned = std::move(*layout); }
    ADD_FAILURE() << "no fault";
  } catch (const ombrix::Panic& p) {
    // The whole text is compared, so both the object's name and the name of status 14 are fixed.
    EXPECT_STREQ(p.what(), "Unable to destroy matrix layout: CublasError(CUBLAS_STATUS_INTERNAL_ERROR)");
  }
  fake().hook("cublasLtMatmulDescDestroy", +[](lts::cublasLtMatmulDesc_t) -> lts::cublasStatus_t { return 7; });
  try {
    auto desc = lt::safe::MatmulDesc::create(68, 0);
    { lt::safe::MatmulDesc owned = std::move(*desc); }
    ADD_FAILURE() << "no fault";
  } catch (const ombrix::Panic& p) {
    EXPECT_STREQ(p.what(), "Unable to destroy matmul desc: CublasError(CUBLAS_STATUS_INVALID_VALUE)");
  }
  fake().hook("cublasLtMatmulPreferenceCreate", +[](lts::cublasLtMatmulPreference_t* p) -> lts::cublasStatus_t {
    *p = reinterpret_cast<lts::cublasLtMatmulPreference_t>(0x30);
    return 0;
  });
  // The three releases fail with different statuses, 14, 7 and 1, so each message must carry the
  // status of its own call.
  fake().hook("cublasLtMatmulPreferenceDestroy", +[](lts::cublasLtMatmulPreference_t) -> lts::cublasStatus_t { return 1; });
  try {
    auto pref = lt::safe::MatmulPref::create();
    { lt::safe::MatmulPref owned = std::move(*pref); }
    ADD_FAILURE() << "no fault";
  } catch (const ombrix::Panic& p) {
    EXPECT_STREQ(p.what(), "Unable to destroy matmul pref: CublasError(CUBLAS_STATUS_NOT_INITIALIZED)");
  }
}

// The same faults with each object left inside the result that created it: they unwind
// through the result's destructor to the handler.
TEST_F(Lt, AFailedReleaseOfAnObjectStillInItsResultUnwindsToTheCaller) {
  hook_attrs(fake());
  fake().hook("cublasLtMatrixLayoutDestroy", +[](lts::cublasLtMatrixLayout_t) -> lts::cublasStatus_t { return 14; });
  fake().hook("cublasLtMatmulDescDestroy", +[](lts::cublasLtMatmulDesc_t) -> lts::cublasStatus_t { return 7; });
  fake().hook("cublasLtMatmulPreferenceCreate", +[](lts::cublasLtMatmulPreference_t* p) -> lts::cublasStatus_t {
    *p = reinterpret_cast<lts::cublasLtMatmulPreference_t>(0x30);
    return 0;
  });
  fake().hook("cublasLtMatmulPreferenceDestroy", +[](lts::cublasLtMatmulPreference_t) -> lts::cublasStatus_t { return 1; });
  std::vector<std::string> faults;
  // Takes a maker rather than a result, so the result is both created and destroyed inside the try
  // block. The parameter is generic because the three makers return different types.
  auto fault_text = [&](auto make) {
    try {
      auto held = make();
      // An ASSERT here would leave only the lambda, so the failure is just recorded.
      if (!held.ok()) ADD_FAILURE() << held.error();
    } catch (const ombrix::Panic& p) {
      faults.emplace_back(p.what());
    }
  };
  fault_text([] { return lt::safe::MatrixLayout::create(0, 2, 2, 2); });
  fault_text([] { return lt::safe::MatmulDesc::create(68, 0); });
  fault_text([] { return lt::safe::MatmulPref::create(); });
  // Comparing the full list also proves that each object faulted exactly once.
  EXPECT_EQ(faults, (std::vector<std::string>{
                        "Unable to destroy matrix layout: CublasError(CUBLAS_STATUS_INTERNAL_ERROR)",
                        "Unable to destroy matmul desc: CublasError(CUBLAS_STATUS_INVALID_VALUE)",
                        "Unable to destroy matmul pref: CublasError(CUBLAS_STATUS_NOT_INITIALIZED)"}));
}

// ---- cuRAND -------------------------------------------------------------------------------

namespace cr = ombrix::curand;
namespace crs = ombrix::curand::sys;
using Curand = WithFake<fake_curand>;

int g_gen_kind = -1;
std::uint64_t g_seed = 0;
// Only creation and seeding are hooked. Binding a stream, setting an offset and destroying stay
// unhooked, so a test controls them through the common status or its own hook.
void hook_generator(Fake& f) {
  f.hook("curandCreateGenerator", +[](crs::curandGenerator_t* g, crs::curandRngType_t kind) -> crs::curandStatus_t {
    g_gen_kind = kind;
    *g = reinterpret_cast<crs::curandGenerator_t>(0x40);
    return 0;
  });
  f.hook("curandSetPseudoRandomGeneratorSeed", +[](crs::curandGenerator_t, unsigned long long s) -> crs::curandStatus_t {
    g_seed = s;
    return 0;
  });
}

TEST_F(Curand, NewCreatesBindsThenSeedsAndReleaseDestroys) {
  hook_generator(fake());
  {
    // The seed needs more than 32 bits, so a narrowing on the way to the library would change the
    // recorded value.
    auto rng = cr::safe::CudaRng::create(0x1234567890ULL, context()->default_stream());
    ASSERT_TRUE(rng.ok()) << rng.error();
    EXPECT_EQ(g_gen_kind, 100);
    EXPECT_EQ(g_seed, 0x1234567890ULL);
    // The stream is bound before seeding; swapping the two calls would change this log.
    EXPECT_EQ(fake().log(), (std::vector<std::string>{"curandCreateGenerator", "curandSetStream",
                                                      "curandSetPseudoRandomGeneratorSeed"}));
    ASSERT_TRUE(rng->set_offset(7).ok());
  }
  EXPECT_EQ(fake().log().back(), "curandDestroyGenerator");
  // Three calls from creation, one for the offset and one for the destroy make five, so nothing
  // else was called.
  EXPECT_EQ(fake().log().size(), 5u);
}

TEST_F(Curand, AFailedSeedReleasesTheGeneratorAndTheStream) {
  hook_generator(fake());
  // Must come after hook_generator, which installs a succeeding seed hook under the same name.
  fake().hook("curandSetPseudoRandomGeneratorSeed", +[](crs::curandGenerator_t, unsigned long long) -> crs::curandStatus_t {
    return 104;
  });
  auto stream = context()->default_stream();
  // The count is taken while the test holds the stream. A failed creation must return to it, or a
  // reference would have leaked.
  const auto before = stream.strong_count();
  auto rng = cr::safe::CudaRng::create(1, stream);
  ASSERT_FALSE(rng.ok());
  EXPECT_EQ(rng.error().to_string(), "CurandError(CURAND_STATUS_OUT_OF_RANGE)");
  EXPECT_EQ(fake().log().back(), "curandDestroyGenerator");
  EXPECT_EQ(stream.strong_count(), before);
}

TEST_F(Curand, AFailedCreateReleasesTheStreamAndCallsNothingElse) {
  // No hook is installed, so creation itself returns 203. The log must then hold that call alone,
  // as there is no generator to destroy.
  fake().status(203);
  auto stream = context()->default_stream();
  const auto before = stream.strong_count();
  auto rng = cr::safe::CudaRng::create(1, stream);
  ASSERT_FALSE(rng.ok());
  EXPECT_EQ(rng.error().status(), 203);
  EXPECT_EQ(fake().log(), std::vector<std::string>{"curandCreateGenerator"});
  EXPECT_EQ(stream.strong_count(), before);
}

// A generator whose stream binding fails is destroyed again rather than lost.
TEST_F(Curand, AFailedStreamBindingInNewDestroysTheGenerator) {
  hook_generator(fake());
  fake().hook("curandSetStream", +[](crs::curandGenerator_t, crs::cudaStream_t) -> crs::curandStatus_t {
    return 101;
  });
  auto stream = context()->default_stream();
  const auto before = stream.strong_count();
  auto rng = cr::safe::CudaRng::create(1, stream);
  ASSERT_FALSE(rng.ok());
  EXPECT_EQ(rng.error().to_string(), "CurandError(CURAND_STATUS_NOT_INITIALIZED)");
  // Seeding is absent: once the binding fails, the next call is the destroy.
  EXPECT_EQ(fake().log(), (std::vector<std::string>{"curandCreateGenerator", "curandSetStream",
                                                    "curandDestroyGenerator"}));
  EXPECT_EQ(stream.strong_count(), before);
}

TEST_F(Curand, APendingContextErrorIsNotReportedByNewButStaysStored) {
  hook_generator(fake());
  // Stores an error in the shared context, as if earlier work had failed there.
  context()->record_err(ombrix::driver::DriverError(700u));
  {
    auto rng = cr::safe::CudaRng::create(1, context()->default_stream());
    ASSERT_TRUE(rng.ok()) << rng.error();
  }
  // The first check returns the stored error and clears it, so the second succeeds. This also
  // keeps the error from reaching later tests, which use the same context.
  auto pending = context()->check_err();
  ASSERT_FALSE(pending.ok());
  EXPECT_EQ(pending.error().code(), 700);
  EXPECT_TRUE(context()->check_err().ok());
}

TEST_F(Curand, SetStreamHoldsTheNewStreamEvenWhenBindingFails) {
  hook_generator(fake());
  auto rng = cr::safe::CudaRng::create(1, context()->default_stream());
  ASSERT_TRUE(rng.ok());
  auto other = context()->fuel_check_stream();
  // Set only after the generator exists, so creation succeeds and the unhooked stream binding is
  // what fails.
  fake().status(101);
  auto r = rng->set_stream(other);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(rng->stream().get(), other.get());
  // Needed before rng goes out of scope: the destroy call is unhooked too, and a nonzero status
  // there would make the destructor throw.
  fake().status(0);
}

TEST_F(Curand, AFailedDestroyIsAFault) {
  hook_generator(fake());
  fake().hook("curandDestroyGenerator", +[](crs::curandGenerator_t) -> crs::curandStatus_t { return 999; });
  try {
    auto rng = cr::safe::CudaRng::create(1, context()->default_stream());
    { cr::safe::CudaRng owned = std::move(*rng); }
    ADD_FAILURE() << "no fault";
  } catch (const ombrix::Panic& p) {
    // Looks for the status text only, leaving the words before it free to change.
    EXPECT_NE(std::string(p.what()).find("CurandError(CURAND_STATUS_INTERNAL_ERROR)"), std::string::npos)
        << p.what();
  }
}

// ---- NVRTC --------------------------------------------------------------------------------

namespace nv = ombrix::nvrtc;
namespace nvs = ombrix::nvrtc::sys;
using Nvrtc = WithFake<fake_nvrtc>;

// The hook copies the strings, so they can be compared after the compile has returned and its
// argument array is gone.
std::vector<std::string> g_options;
int g_option_count = -1;
void hook_program(Fake& f, int compile_status) {
  g_options.clear();
  g_option_count = -1;
  // A static local can be used by the lambda without a capture, which would prevent its conversion
  // to a function pointer. It is assigned on its own line because an initialiser would run only on
  // the first call.
  static int status;
  status = compile_status;
  f.hook("nvrtcCreateProgram", +[](nvs::nvrtcProgram* p, const char*, const char*, int headers,
                                   const char* const* a, const char* const* b) -> nvs::nvrtcResult {
    // Rejects a program created with headers, so creation succeeds only when the binding passes a
    // count of 0 and two null arrays.
    if (headers != 0 || a || b) return 3;
    *p = reinterpret_cast<nvs::nvrtcProgram>(0x50);
    return 0;
  });
  f.hook("nvrtcCompileProgram", +[](nvs::nvrtcProgram, int n, const char* const* opts) -> nvs::nvrtcResult {
    g_option_count = n;
    for (int i = 0; i < n; ++i) g_options.emplace_back(opts[i]);
    return status;
  });
  f.hook("nvrtcGetProgramLogSize", +[](nvs::nvrtcProgram, std::size_t* n) -> nvs::nvrtcResult {
    *n = 9;
    return 0;
  });
  f.hook("nvrtcGetProgramLog", +[](nvs::nvrtcProgram, char* out) -> nvs::nvrtcResult {
    // The literal is 3 + 1 + 4 characters plus its final zero, which makes the 9 bytes reported by
    // the size hook. The zero in the middle lets a test see where the binding ends the text.
    std::memcpy(out, "bad\0tail", 9);
    return 0;
  });
}

TEST_F(Nvrtc, EmptySettingsPassZeroOptions) {
  hook_program(fake(), 0);
  auto p = nv::safe::Program::create("k");
  ASSERT_TRUE(p.ok());
  auto ptx = std::move(*p).compile_bytes({});
  ASSERT_TRUE(ptx.ok()) << ptx.error();
  EXPECT_EQ(g_option_count, 0);
  // The compile log isn't requested after a success, and the program is destroyed as part of
  // compile_bytes, which consumes it.
  EXPECT_EQ(fake().log(), (std::vector<std::string>{"nvrtcCreateProgram", "nvrtcCompileProgram",
                                                    "nvrtcGetPTXSize", "nvrtcGetPTX",
                                                    "nvrtcDestroyProgram"}));
}

TEST_F(Nvrtc, TheCompilerReceivesTheOptionStringsInOrder) {
  hook_program(fake(), 0);
  nv::safe::CompileSettings s;
  s.ftz = false;
  s.fmad = true;
  s.force_fmad = true;
  s.maxrregcount = 32;
  s.include_paths = {"/a", "/b"};
  s.gpu_architecture = "compute_90";
  s.extra_options = {"-G"};
  auto p = nv::safe::Program::create("k", std::string("k.cu"));
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(std::move(*p).compile_bytes(s).ok());
  // Three flags, the register count, two include paths, the architecture and one extra option make
  // 8. Both fmad and force_fmad add --fmad=true, so it appears twice, and settings left unset add
  // nothing.
  EXPECT_EQ(g_option_count, 8);
  EXPECT_EQ(g_options, (std::vector<std::string>{"--ftz=false", "--fmad=true", "--fmad=true",
                                                 "--maxrregcount=32", "--include-path=/a",
                                                 "--include-path=/b",
                                                 "--gpu-architecture=compute_90", "-G"}));
}

TEST_F(Nvrtc, AFailedCompileKeepsTheLogUpToItsZeroAndDestroysTheProgram) {
  hook_program(fake(), 6);
  nv::safe::CompileSettings s;
  s.prec_div = true;
  auto p = nv::safe::Program::create("k");
  ASSERT_TRUE(p.ok());
  auto r = std::move(*p).compile_bytes(s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), nv::safe::CompileError::Kind::CompileError);
  // Nine bytes were delivered, but the text ends at the first zero, leaving three characters.
  EXPECT_EQ(r.error().log(), "bad");
  EXPECT_EQ(r.error().options(), std::vector<std::string>{"--prec-div=true"});
  EXPECT_EQ(fake().log().back(), "nvrtcDestroyProgram");
}

TEST_F(Nvrtc, AFailedPtxReadIsGetPtxErrorAndAFailedCreationIsCreationError) {
  hook_program(fake(), 0);
  // Replaces nothing from hook_program, where compiling succeeds, so the failure falls on reading
  // the PTX and must be reported as that kind of error.
  fake().hook("nvrtcGetPTXSize", +[](nvs::nvrtcProgram, std::size_t*) -> nvs::nvrtcResult { return 4; });
  auto p = nv::safe::Program::create("k");
  ASSERT_TRUE(p.ok());
  auto r = std::move(*p).compile_bytes({});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "GetPtxError(NvrtcError(NVRTC_ERROR_INVALID_PROGRAM))");
  EXPECT_EQ(fake().log().back(), "nvrtcDestroyProgram");

  // Removes the creation hook, which would otherwise succeed and hide the status set next.
  fake().reset();
  fake().status(2);
  auto bad = nv::safe::Program::create("k");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().to_string(), "CreationError(NvrtcError(NVRTC_ERROR_PROGRAM_CREATION_FAILURE))");
}

TEST_F(Nvrtc, AFailedDestroyOfAProgramStillInItsResultUnwindsToTheCaller) {
  // If this destructor were noexcept, a fault thrown inside it would terminate the process instead
  // of reaching the handlers below.
  static_assert(!std::is_nothrow_destructible_v<ombrix::Result<nv::safe::Program, nv::safe::CompileError>>);
  hook_program(fake(), 0);
  fake().hook("nvrtcDestroyProgram", +[](nvs::nvrtcProgram*) -> nvs::nvrtcResult { return 11; });
  int caught = 0;
  try {
    auto p = nv::safe::Program::create("k", std::string("k.cu"));
    ASSERT_TRUE(p.ok());
  } catch (const ombrix::Panic& e) {
    // The first block has no failure after its last statement, because the exception comes from
    // the closing brace. The counter shows that the handler ran.
    ++caught;
    EXPECT_NE(std::string(e.what()).find(": NvrtcError(NVRTC_ERROR_INTERNAL_ERROR)"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(caught, 1);
  // Consumed by a compile, the program is destroyed there: the fault comes from compile.
  try {
    // After the compile throws, p still holds the moved-from program. Its destructor runs during
    // unwinding and must not destroy the program a second time.
    auto p = nv::safe::Program::create("k");
    ASSERT_TRUE(p.ok());
    (void)std::move(*p).compile_bytes({});
    ADD_FAILURE() << "no fault";
  } catch (const ombrix::Panic&) {
    ++caught;
  }
  EXPECT_EQ(caught, 2);
}

}  // namespace
