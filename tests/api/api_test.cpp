// The author API's helpers: hyperparameter reading, error passing, buffer fills, cuBLAS
// on buffers and solution submission. GPU cases run on the simulated device, with fault
// injection where a library failure must be provoked.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "nuvo/vector_search.hpp"
#include "simdev/control.h"

namespace {
namespace safe = ombrix::driver::safe;
using nuvo::Error;
using nuvo::HyperparameterReader;
using nuvo::HyperParameters;
using nuvo::Json;

// HyperparameterReader is given only the map's address, so each test keeps the returned map in a
// local that lives as long as its reader.
HyperParameters map_of(const char* text) { return Json::parse(text).get<HyperParameters>(); }

// ---- hyperparameters ----

struct IntegerCase {
  // Becomes the suffix of the gtest case name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  const char* text;  // the map
  // Both ends are inclusive: with 1 to 10, the rows for 1 and 10 pass while 0 and 11 are refused.
  std::int64_t min, max;
  bool ok;
  // Refused rows put 0 here, and it is not compared.
  std::int64_t value;     // when ok
  // Compared as a whole, so a change of wording in the reader has to be made here too. Accepted
  // rows leave it unread.
  const char* message;    // when not
};
class Integers : public testing::TestWithParam<IntegerCase> {};

// The key "probes" and the default 8 are fixed in the body, so a new row must use that key. The
// absent_gives_default row has a different key and therefore expects 8.
TEST_P(Integers, AreReadOrRefusedNamingTheKey) {
  const IntegerCase& c = GetParam();
  const HyperParameters map = map_of(c.text);
  HyperparameterReader params(&map);
  auto r = params.integer("probes", 8, c.min, c.max);
  // Stops the case before the wrong side of the result is read below. The conditional keeps
  // error() from being called on a success.
  ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? "" : std::string(r.error().message()));
  if (c.ok) {
    EXPECT_EQ(*r, c.value);
  } else {
    EXPECT_EQ(r.error().message(), c.message);
  }
}
// As bounds, these two limits mean "no bound on this side", and the message then leaves that side
// out: 0 to kMax reads "of at least 0", kMin to 4 reads "of at most 4", and with both limits no
// range is named.
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
// The rows sit on the edges of what counts as an integer. 16.0 is taken as 16 because it has no
// fraction, while 1e300 does not fit 64 bits. 9223372036854775807 is the largest value accepted;
// one more must be refused with its digits intact, not wrapped to a negative number.
INSTANTIATE_TEST_SUITE_P(
    Table, Integers,
    testing::Values(
        IntegerCase{"absent_gives_default", R"({"other": 1})", kMin, kMax, true, 8, ""},
        IntegerCase{"plain", R"({"probes": 3})", kMin, kMax, true, 3, ""},
        IntegerCase{"negative", R"({"probes": -3})", kMin, kMax, true, -3, ""},
        IntegerCase{"whole_float", R"({"probes": 16.0})", kMin, kMax, true, 16, ""},
        IntegerCase{"at_min", R"({"probes": 1})", 1, 10, true, 1, ""},
        IntegerCase{"at_max", R"({"probes": 10})", 1, 10, true, 10, ""},
        IntegerCase{"largest", R"({"probes": 9223372036854775807})", kMin, kMax, true, kMax, ""},
        IntegerCase{"below_min", R"({"probes": 0})", 1, 10, false, 0,
                    R"("probes" must be an integer from 1 to 10, got 0)"},
        IntegerCase{"above_max", R"({"probes": 11})", 1, 10, false, 0,
                    R"("probes" must be an integer from 1 to 10, got 11)"},
        IntegerCase{"only_min", R"({"probes": -1})", 0, kMax, false, 0,
                    R"("probes" must be an integer of at least 0, got -1)"},
        IntegerCase{"only_max", R"({"probes": 5})", kMin, 4, false, 0,
                    R"("probes" must be an integer of at most 4, got 5)"},
        IntegerCase{"fraction", R"({"probes": 2.5})", kMin, kMax, false, 0,
                    R"("probes" must be an integer, got 2.5)"},
        IntegerCase{"string", R"({"probes": "8"})", kMin, kMax, false, 0,
                    R"("probes" must be an integer, got "8")"},
        IntegerCase{"boolean", R"({"probes": true})", kMin, kMax, false, 0,
                    R"("probes" must be an integer, got true)"},
        IntegerCase{"null", R"({"probes": null})", kMin, kMax, false, 0,
                    R"("probes" must be an integer, got null)"},
        IntegerCase{"past_int64", R"({"probes": 9223372036854775808})", kMin, kMax, false, 0,
                    R"("probes" must be an integer, got 9223372036854775808)"},
        IntegerCase{"huge_float", R"({"probes": 1e300})", kMin, kMax, false, 0,
                    R"("probes" must be an integer, got 1e+300)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two wordings are pinned. A value below 1 is told it "must be a positive integer" when no maximum
// is given, and with the optional maximum of 64 the value 65 gets the full range, 1 to 64.
TEST(Hyperparameters, PositiveIntegerRefusesZeroAndNegativesInTheWordsAuthorsExpect) {
  const HyperParameters map = map_of(R"({"probes": -1, "zero": 0, "ok": 4, "big": 65})");
  HyperparameterReader params(&map);
  EXPECT_EQ(params.positive_integer("probes", 8).error().message(),
            R"("probes" must be a positive integer, got -1)");
  EXPECT_EQ(params.positive_integer("zero", 8).error().message(),
            R"("zero" must be a positive integer, got 0)");
  EXPECT_EQ(*params.positive_integer("ok", 8), 4);
  EXPECT_EQ(*params.positive_integer("missing", 8), 8);
  EXPECT_EQ(params.positive_integer("big", 8, 64).error().message(),
            R"("big" must be an integer from 1 to 64, got 65)");
}

// A null map is a valid input and behaves like an empty one: each getter hands back the default it
// was passed.
TEST(Hyperparameters, AnAbsentMapGivesEveryDefault) {
  HyperparameterReader params(nullptr);
  EXPECT_FALSE(params.has("probes"));
  EXPECT_EQ(*params.integer("probes", 8), 8);
  EXPECT_EQ(*params.number("scale", 0.5), 0.5);
  EXPECT_EQ(*params.boolean("exact", true), true);
  EXPECT_EQ(*params.string("mode", "fast"), "fast");
  // An Error converts to true when it holds a failure, so EXPECT_FALSE here means that nothing was
  // refused.
  EXPECT_FALSE(params.refuse_unknown({"probes"}));
}

TEST(Hyperparameters, NumbersBooleansAndStrings) {
  const HyperParameters map =
      map_of(R"({"scale": 2, "ratio": 0.25, "exact": false, "mode": "slow", "bad": "x"})");
  HyperparameterReader params(&map);
  // A JSON integer is accepted where a number is asked for, so 2 reads as 2.0.
  EXPECT_EQ(*params.number("scale", 1.0), 2.0);
  EXPECT_EQ(*params.number("ratio", 1.0, 0.0, 1.0), 0.25);
  EXPECT_EQ(params.number("ratio", 1.0, 0.5, 1.0).error().message(),
            R"("ratio" must be a number from 0.5 to 1.0, got 0.25)");
  // A present value of the wrong type is an error; the default 1.0 stands in only for a missing
  // key.
  EXPECT_EQ(params.number("bad", 1.0).error().message(),
            R"("bad" must be a finite number, got "x")");
  EXPECT_EQ(*params.boolean("exact", true), false);
  // Numbers are not converted to booleans: 2 is refused instead of counting as true.
  EXPECT_EQ(params.boolean("scale", true).error().message(),
            R"("scale" must be true or false, got 2)");
  EXPECT_EQ(*params.string("mode", "fast"), "slow");
  EXPECT_EQ(params.string("scale", "fast").error().message(), R"("scale" must be a string, got 2)");
}

// The key holds a quote and a newline and the value is 500 characters long. The message must
// escape the first and cut the second, so that it stays on one short line.
TEST(Hyperparameters, LongOrStrangeValuesAndKeysStayReadableInMessages) {
  HyperParameters map;
  map["we\"ird\n"] = Json(std::string(500, 'a'));
  HyperparameterReader params(&map);
  // Copied into a string at once, because the result holding the error is a temporary that is gone
  // after this statement.
  const std::string m(params.integer("we\"ird\n", 1).error().message());
  // rfind with position 0 is a prefix test. In the raw literal the backslashes are real
  // characters, so the text expected is the escaped form of the key.
  EXPECT_EQ(m.rfind(R"("we\"ird\n" must be an integer, got "aaaa)", 0), 0u) << m;
  EXPECT_LT(m.size(), 120u);
  EXPECT_EQ(m.substr(m.size() - 3), "...");
}

TEST(Hyperparameters, UnknownKeysAreRefusedWithTheKnownOnes) {
  const HyperParameters map = map_of(R"({"probes": 2, "probs": 3})");
  HyperparameterReader params(&map);
  EXPECT_EQ(params.refuse_unknown({"probes", "scale"}).message(),
            R"(unknown hyperparameter "probs" (known: "probes", "scale"))");
  EXPECT_FALSE(params.refuse_unknown({"probes", "probs"}));
  // With no known names both keys are unknown, yet the message names just one, and its ending
  // changes because there is no list to show.
  EXPECT_EQ(params.refuse_unknown({}).message(),
            R"(unknown hyperparameter "probes" (this algorithm takes none))");
}

// ---- error passing ----

safe::DriverResult<int> driver_value(bool ok) {
  // These three helpers make library results by hand, so the macros can be tested without a device
  // call. The success values 7 and 3 are what the sums below are built from.
  if (ok) return 7;
  return ombrix::Err{safe::DriverError(2u)};  // CUDA_ERROR_OUT_OF_MEMORY
}
safe::DriverResult<void> driver_void(bool ok) {
  if (ok) return ombrix::Ok{};
  return ombrix::Err{safe::DriverError(1u)};
}
ombrix::cublas::result::CublasResult<int> blas_value(bool ok) {
  if (ok) return 3;
  return ombrix::Err{ombrix::cublas::result::CublasError(7)};
}

// The order of the steps decides which error comes out: a is tried before b, and out is written
// only when both succeed. The last line also needs the macro to yield a value inside a larger
// expression, giving 7 + 3 = 10.
Error returns_error(bool a, bool b, int* out) {
  const int v = NUVO_TRY(driver_value(a));
  NUVO_TRY(driver_void(b));
  *out = v + NUVO_TRY(blas_value(true));
  return Error();
}
// The same macro must also fit a function returning a Result: the driver error becomes the
// Result's error, and success gives 7 * 2 = 14.
nuvo::Result<int> returns_result(bool ok) {
  const int v = NUVO_TRY(driver_value(ok));
  return v * 2;
}
// A failure crosses two conversions here, from driver error to Result and from Result to the plain
// result word, and its message must survive both.
nuvo_result returns_word(bool ok) {
  NUVO_TRY(returns_result(ok));  // a nuvo::Result passes its own error on
  return NUVO_OK;
}
// On failure the given text becomes the message and the cuBLAS error moves down to be its source.
Error with_context(bool ok) {
  NUVO_TRY_CONTEXT(blas_value(ok), "multiplying the query block");
  NUVO_TRY(Error());  // an empty error is success
  return Error();
}

TEST(Try, PassesValuesOnAndReturnsTheLibraryErrorAsTheErrorValue) {
  int out = 0;
  EXPECT_FALSE(returns_error(true, true, &out));
  EXPECT_EQ(out, 10);
  Error e = returns_error(false, true, &out);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), safe::DriverError(2u).to_string());
  // The check above only compares two renderings of the same code; this one makes sure the
  // symbolic name really appears in the text.
  EXPECT_NE(e.message().find("CUDA_ERROR_OUT_OF_MEMORY"), std::string_view::npos) << e.message();
  EXPECT_EQ(returns_error(true, false, &out).message(), safe::DriverError(1u).to_string());
}

TEST(Try, WorksInFunctionsReturningResultsAndResultWords) {
  EXPECT_EQ(*returns_result(true), 14);
  EXPECT_EQ(returns_result(false).error().message(), safe::DriverError(2u).to_string());
  EXPECT_EQ(returns_word(true), NUVO_OK);
  const nuvo_result r = returns_word(false);
  // Must be an ASSERT, since the next line takes the error out of the word, which makes sense only
  // for a failure.
  ASSERT_NE(r, NUVO_OK);
  Error owned(nuvo_result_error(r));
  EXPECT_EQ(owned.message(), safe::DriverError(2u).to_string());
}

TEST(Try, ContextWrapsTheFailureAsTheCause) {
  EXPECT_FALSE(with_context(true));
  Error e = with_context(false);
  EXPECT_EQ(e.message(), "multiplying the query block");
  ASSERT_NE(e.source(), nullptr);
  std::size_t len = 0;
  // The cause is reached through its table of functions and returns a pointer with a length, so
  // the string is built from both and does not count on a terminating zero.
  const char* cause = e.source()->ops->message(e.source(), &len);
  EXPECT_EQ(std::string(cause, len), ombrix::cublas::result::CublasError(7).to_string());
  EXPECT_NE(std::string(cause, len).find("CUBLAS_STATUS_INVALID_VALUE"), std::string::npos);
}

// ---- on the simulated device ----

class Device : public testing::Test {
 protected:
  // A fatal failure in here makes gtest skip the test body, so tests may use ctx and stream
  // without checking them.
  void SetUp() override {
    auto made = safe::CudaContext::create(0);
    ASSERT_TRUE(made.ok()) << made.error();
    ctx = std::move(made).value();
    stream = ctx->default_stream();
    simdev_fault_clear();
  }
  // Faults are set through free functions that take no context, so one left armed could otherwise
  // hit a later test.
  void TearDown() override { simdev_fault_clear(); }
  // Reads a device slice back to the host. A failed copy is recorded as a test failure and gives
  // an empty vector, so callers that index the result check its size first.
  template <class T>
  std::vector<T> back(const safe::CudaSlice<T>& s) {
    auto r = stream->memcpy_dtov(s);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::vector<T>{};
  }
  // Members are destroyed in reverse order, so the stream handle is released before the context
  // handle.
  ombrix::Handle<safe::CudaContext> ctx;
  ombrix::Handle<safe::CudaStream> stream;
};

// Starts from a zeroed buffer so that an element the fill missed shows up; a value whose bytes are
// all zero would prove nothing.
template <class T>
void expect_filled(Device& d, ombrix::Handle<safe::CudaStream>& stream, std::size_t n, T value) {
  auto buf = stream->alloc_zeros<T>(n);
  ASSERT_TRUE(buf.ok());
  ASSERT_TRUE(nuvo::fill(*buf, value).ok());
  auto host = stream->memcpy_dtov(*buf);
  ASSERT_TRUE(host.ok());
  ASSERT_EQ(host->size(), n);
  // Compares bytes, so the match is exact to the bit, but T must have no padding.
  for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(std::memcmp(&(*host)[i], &value, sizeof(T)), 0) << i;
}

// CUDA's memsets cover elements of 1, 2 and 4 bytes, so the 8-byte types and the struct below need
// another way of being filled. The odd counts catch a fill that works only in even blocks.
TEST_F(Device, FillSetsEveryElementForEachElementWidth) {
  expect_filled<std::uint8_t>(*this, stream, 1001, 0xA5);
  expect_filled<std::uint16_t>(*this, stream, 1001, 0xBEEF);
  expect_filled<float>(*this, stream, 1001, std::numeric_limits<float>::infinity());
  expect_filled<std::int32_t>(*this, stream, 3, -2);
  expect_filled<double>(*this, stream, 1001, -1.5);
  expect_filled<std::uint64_t>(*this, stream, 7, 0x0123456789ABCDEFull);
  // Takes 12 bytes: 4 + 4 + 2 and two of padding at the end. The padding is why the fields are
  // compared one by one and not through expect_filled.
  struct Pair {
    float a;
    std::uint32_t b;
    std::uint16_t c;
  };
  auto buf = stream->alloc_zeros<Pair>(5);
  ASSERT_TRUE(buf.ok());
  ASSERT_TRUE(nuvo::fill(*buf, Pair{1.0f, 2, 3}).ok());
  for (const Pair& p : back(*buf)) {
    EXPECT_EQ(p.a, 1.0f);
    EXPECT_EQ(p.b, 2u);
    EXPECT_EQ(p.c, 3u);
  }
}

TEST_F(Device, AFailedMemsetIsReturnedAndLeavesTheBuffer) {
  auto buf = stream->alloc_zeros<float>(4);
  ASSERT_TRUE(buf.ok());
  // Armed after the allocation, so that no call made there can use up the fault. It names the
  // 32-bit memset because the elements are floats; another element width would not meet it.
  simdev_fault_nth("cuMemsetD32Async", 1, 700);
  auto r = nuvo::fill(*buf, 1.0f);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code(), 700);
  EXPECT_EQ(back(*buf), (std::vector<float>{0, 0, 0, 0}));
}

// Column-major reference: C = op(A) op(B).
std::vector<float> reference_gemm(bool ta, bool tb, int m, int n, int k, const std::vector<float>& a,
                                  int lda, const std::vector<float>& b, int ldb) {
  // The result is packed, with m as its leading dimension, which matches the dc buffer the test
  // passes to gemm.
  std::vector<float> c(static_cast<std::size_t>(m) * n);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      // Summed in double so that the reference adds next to no rounding of its own.
      double s = 0;
      for (int l = 0; l < k; ++l) {
        // Transposed, A is stored as k x m, so row and column swap places. For i = 2, l = 1 with m
        // = 5, k = 4 the index is 2 + 1 * 5 = 7 as stored plainly and 1 + 2 * 4 = 9 transposed.
        const float x = ta ? a[l + i * lda] : a[i + l * lda];
        const float y = tb ? b[j + l * ldb] : b[l + j * ldb];
        s += static_cast<double>(x) * y;
      }
      c[i + j * m] = static_cast<float>(s);
    }
  return c;
}

TEST_F(Device, GemmOnBuffersMatchesTheHostProductForEachTransposition) {
  auto blas_r = ombrix::cublas::safe::CudaBlas::create(stream);
  ASSERT_TRUE(blas_r.ok()) << blas_r.error();
  auto& blas = *blas_r;
  // Three different sizes, so that a mix-up of two dimensions changes the result.
  const int m = 5, n = 3, k = 4;
  for (bool ta : {false, true})
    for (bool tb : {false, true}) {
      // The leading dimension is the row count of the matrix as stored, before op is applied. A is
      // 5 x 4 or 4 x 5, so it has 20 elements both ways and only the values can reveal a wrong
      // transposition.
      const int lda = ta ? k : m, ldb = tb ? n : k;
      std::vector<float> a(static_cast<std::size_t>(lda) * (ta ? m : k)), b(static_cast<std::size_t>(ldb) * (tb ? k : n));
      // Repeating small values, -3 to 3 in A and 0 to 2 in steps of 0.5 in B, are exact in float
      // and keep the sums far from the 1e-4 tolerance.
      for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<float>(i % 7) - 3.0f;
      for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<float>(i % 5) * 0.5f;
      auto da = stream->memcpy_stod(a);
      auto db = stream->memcpy_stod(b);
      auto dc = stream->alloc_zeros<float>(static_cast<std::size_t>(m) * n);
      ASSERT_TRUE(da.ok() && db.ok() && dc.ok());
      Error e = nuvo::blas::gemm(blas, ta ? nuvo::blas::Op::T : nuvo::blas::Op::N,
                                 tb ? nuvo::blas::Op::T : nuvo::blas::Op::N, m, n, k, 1.0f, *da, lda,
                                 *db, ldb, 0.0f, *dc, m);
      ASSERT_FALSE(e) << e.message();
      const auto want = reference_gemm(ta, tb, m, n, k, a, lda, b, ldb);
      const auto got = back(*dc);
      // Guards the loop below, since back() returns an empty vector when the copy fails.
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-4) << ta << tb << i;
    }
}

TEST_F(Device, GemmRefusesBuffersTooSmallForTheShapeBeforeAnyDeviceWork) {
  auto blas_r = ombrix::cublas::safe::CudaBlas::create(stream);
  ASSERT_TRUE(blas_r.ok());
  auto a = stream->alloc_zeros<float>(19);  // 5 x 4 needs 20
  // B (4 x 3) and C (5 x 3) are exactly large enough, which leaves A as the one operand to refuse.
  auto b = stream->alloc_zeros<float>(12);
  auto c = stream->alloc_zeros<float>(15);
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  // The counter may already include earlier calls, so the test compares before and after instead
  // of expecting zero.
  const std::uint64_t calls_before = simdev_calls("cublasSgemm_v2");
  Error e = nuvo::blas::gemm(*blas_r, nuvo::blas::Op::N, nuvo::blas::Op::N, 5, 3, 4, 1.0f, *a, 5, *b,
                             4, 0.0f, *c, 5);
  EXPECT_EQ(e.message(),
            "gemm: A needs 20 elements (5 x 4, leading dimension 5), the buffer holds 19");
  // Here the leading dimension itself is wrong, 4 for 5 rows, and the message speaks of that and
  // not of the buffer size.
  Error ld = nuvo::blas::gemm(*blas_r, nuvo::blas::Op::N, nuvo::blas::Op::N, 5, 3, 4, 1.0f, *a, 4, *b,
                              4, 0.0f, *c, 5);
  EXPECT_EQ(ld.message(), "gemm: the leading dimension of A (4) is below its 5 rows");
  EXPECT_EQ(simdev_calls("cublasSgemm_v2"), calls_before);
}

TEST_F(Device, GemvOnBuffersAndACublasFailureAsTheErrorValue) {
  auto blas_r = ombrix::cublas::safe::CudaBlas::create(stream);
  ASSERT_TRUE(blas_r.ok());
  const std::vector<float> a{1, 2, 3, 4, 5, 6};  // 2 x 3, column-major
  auto da = stream->memcpy_stod(a);
  auto dx = stream->memcpy_stod(std::vector<float>{1, 1, 1});
  auto dy = stream->alloc_zeros<float>(2);
  ASSERT_TRUE(da.ok() && dx.ok() && dy.ok());
  ASSERT_FALSE(nuvo::blas::gemv(*blas_r, nuvo::blas::Op::N, 2, 3, 1.0f, *da, 2, *dx, 0.0f, *dy));
  // With x all ones, y holds the row sums: 1 + 3 + 5 = 9 and 2 + 4 + 6 = 12.
  EXPECT_EQ(back(*dy), (std::vector<float>{9, 12}));
  EXPECT_EQ(nuvo::blas::gemv(*blas_r, nuvo::blas::Op::T, 2, 3, 1.0f, *da, 2, *dx, 0.0f, *dy).message(),
            "gemv: y needs 3 elements (3 x 1, leading dimension 3), the buffer holds 2")
      << "transposed, y has n elements";
  // Armed only after the successful product above, so the fault falls on the call that follows.
  simdev_fault_nth("cublasSgemv_v2", 1, 13);  // CUBLAS_STATUS_EXECUTION_FAILED
  Error e = nuvo::blas::gemv(*blas_r, nuvo::blas::Op::N, 2, 3, 1.0f, *da, 2, *dx, 0.0f, *dy);
  EXPECT_EQ(e.message(), ombrix::cublas::result::CublasError(13).to_string());
}

// ---- solutions ----

TEST(Solutions, SubmitSolutionHandsTheHostTheBinaryBody) {
  struct Host {
    std::vector<std::uint8_t> seen;
    // A static member fits the plain function pointer in the ops table; the object comes back
    // through self.
    static nuvo_result submit(void* self, const void* p, std::size_t n) {
      auto* h = static_cast<Host*>(self);
      // The bytes are copied because they are decoded after submit has returned.
      h->seen.assign(static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
      return NUVO_OK;
    }
  } host;
  // The callback holds pointers to host and ops, so both must outlive it.
  const nuvo_solution_ops ops{&Host::submit};
  nuvo::SolutionCallback cb{&host, &ops};
  const nuvo::vector_search::Solution s{{4, 0, 9}};
  EXPECT_FALSE(nuvo::submit_solution(cb, s));
  // Decoding what the host received and comparing it with s checks the whole round trip, including
  // the order 4, 0, 9.
  auto decoded = nuvo::vector_search::decode_binary(host.seen);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(nuvo::vector_search::from_data(*decoded), s);
  // A default-constructed callback has nothing to call, and this must come back as an error value.
  EXPECT_EQ(nuvo::submit_solution(nuvo::SolutionCallback{}, s).message(),
            "the host gave no solution callback");
}

}  // namespace
