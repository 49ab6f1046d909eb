// generate_instance and evaluate_average_distance on the simulated device, with the
// product kernels and with probe kernels that record what the host hands them.
#include <gtest/gtest.h>

#include <sstream>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "param_names.hpp"
#include "nuvo_challenges/vector_search/challenge.hpp"
#include "nuvo_challenges/vector_search/instance.hpp"
#include "ombrix/driver/safe/launch.hpp"
#include "ombrix/driver/safe/module.hpp"
#include "ombrix/rtsigfuel.hpp"
#include "simdev/control.h"

namespace {
namespace vs = nuvo_challenges::vector_search;
namespace safe = ombrix::driver::safe;
using ombrix::Handle;

// Takes the count of the device kind alone; the byte total is asked for but dropped. Tests compare
// the count before and after an operation to find buffers left behind.
std::uint64_t live_device_allocations() {
  std::uint64_t count = 0, bytes = 0;
  simdev_live_allocations_of_kind(SIMDEV_MEM_DEVICE, &count, &bytes);
  return count;
}
// The first call passes no buffer and yields the number of entries, the second fills the names.
// They are copied into strings, so the result does not depend on the log's own storage.
std::vector<std::string> call_log() {
  std::vector<const char*> names(simdev_call_log(nullptr, 0));
  simdev_call_log(names.data(), names.size());
  return {names.begin(), names.end()};
}
// rfind with position 0 can match at the start alone, so this is a prefix test that also accepts
// longer names such as those with a version suffix.
bool is_alloc(const std::string& n) { return n.rfind("cuMemAlloc", 0) == 0; }
bool is_launch(const std::string& n) { return n.rfind("cuLaunchKernel", 0) == 0; }

// Steps of 7 modulo 256 give 32 distinct bytes, so a swapped or dropped byte shows up. For first =
// 3 the seed runs 3, 10, 17 up to 3 + 7 * 31 = 220.
vs::Seed seed_of(std::uint8_t first) {
  vs::Seed s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(first + 7 * i);
  return s;
}
vs::Track track_of(std::uint32_t n) {
  vs::Track t;
  t.num_queries = n;
  return t;
}

class GpuOps : public testing::Test {
 protected:
  // The reset comes last so that creating the context and loading the modules do not count in the
  // calls a test looks at. If the context cannot be made, the assertion ends the set-up and
  // googletest skips the test body.
  void SetUp() override {
    auto made = safe::CudaContext::create(0);
    ASSERT_TRUE(made.ok()) << made.error();
    ctx = std::move(made).value();
    stream = ctx->default_stream();
    product = load(NUVO_VS_PRODUCT_MODULE);
    probe = load(NUVO_VS_PROBE_MODULE);
    no_vectors = load(NUVO_VS_NO_VECTORS_MODULE);
    simdev_reset();
  }
  // ASSERT macros need a function returning void, so a failed load is recorded with EXPECT and an
  // empty handle is returned.
  Handle<safe::CudaModule> load(const char* path) {
    auto m = ctx->load_module(safe::Ptx::from_file(path));
    EXPECT_TRUE(m.ok()) << path << ": " << m.error();
    return m.ok() ? std::move(m).value() : Handle<safe::CudaModule>();
  }
  // Throws on failure because it must return a challenge; googletest reports the exception as a
  // failure of the running test. Tests that expect generation to fail call generate_instance
  // directly instead.
  vs::Challenge generate(const Handle<safe::CudaModule>& m, const vs::Seed& seed, std::uint32_t n) {
    auto c = vs::Challenge::generate_instance(seed, track_of(n), m, stream);
    if (!c) throw std::runtime_error("generation failed: " + vs::error_text(c.error()));
    return std::move(c).value();
  }
  // Copies a whole device buffer to the host. With the probe module this is also how a test gets
  // at the values the kernels recorded.
  std::vector<float> read(const safe::CudaSlice<float>& s) {
    auto v = stream->memcpy_dtov(s);
    if (!v) throw std::runtime_error("read-back failed");
    return std::move(v).value();
  }

  // Members are destroyed in reverse order, so the fixture drops its module and stream handles
  // before its context handle.
  Handle<safe::CudaContext> ctx;
  Handle<safe::CudaStream> stream;
  Handle<safe::CudaModule> product, probe, no_vectors;
};

// ---- generation: what the kernels receive ----

TEST_F(GpuOps, TenQueriesBufferSizesScalarsAndLaunchShapes) {
  // Each query brings 100 database vectors of 250 floats: 10 queries give 1000 vectors and 250,000
  // values, while the queries themselves take 10 * 250 = 2500.
  const vs::Seed seed = seed_of(3);
  vs::Challenge c = generate(probe, seed, 10);
  EXPECT_EQ(c.num_queries, 10u);
  EXPECT_EQ(c.vector_dims, 250u);
  EXPECT_EQ(c.database_size, 1000u);
  EXPECT_EQ(c.d_database_vectors.len(), 250000u);
  EXPECT_EQ(c.d_query_vectors.len(), 2500u);
  EXPECT_EQ(c.seed, seed);
  // The probe kernels write their arguments as floats into the database buffer: slots 0 to 10 for
  // generate_clusters, 16 to 24 for generate_vectors, the cumulative weights from 32 and the seed
  // bytes from 64.
  const std::vector<float> db = read(c.d_database_vectors);
  // generate_clusters: grid, block, bytes of d_seed, table a, weights, table b, the
  // three constants, vector_dims, num_clusters.
  const std::vector<float> clusters(db.begin(), db.begin() + 11);
  // With two clusters each table holds 2 * 250 = 500 floats, 2000 bytes, and the weights take 8
  // bytes. The values are compared exactly, so the constants must arrive as the same floats.
  EXPECT_EQ(clusters, (std::vector<float>{1, 1024, 32, 500 * 4, 2 * 4, 500 * 4, 6.451080322265625f,
                                          0.2f, 0.05f, 250, 2}));
  // generate_vectors: grid, block, bytes of cumulative weights, database, queries, then
  // database_size, num_queries, vector_dims, num_clusters.
  const std::vector<float> vectors(db.begin() + 16, db.begin() + 25);
  // Two clusters need three boundaries, hence 3 * 4 bytes. The largest figure, 1,000,000 bytes, is
  // below 2^24 and so survives the trip through a float unrounded.
  EXPECT_EQ(vectors, (std::vector<float>{1, 1024, 3 * 4, 250000 * 4, 2500 * 4, 1000, 10, 250, 2}));
  // The seed bytes reach the kernels unchanged.
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(db[64 + i], static_cast<float>(seed[i])) << i;
  // Order of the device work: the seed copy and three tables, the first launch, then the
  // boundaries and the two vector buffers, the second launch.
  std::vector<std::string> work;
  // Copies and other calls are skipped, but the list must match in full, so one more allocation or
  // launch anywhere in generation fails the test.
  for (const std::string& n : call_log())
    if (is_alloc(n) || is_launch(n)) work.push_back(is_alloc(n) ? "alloc" : "launch");
  EXPECT_EQ(work, (std::vector<std::string>{"alloc", "alloc", "alloc", "alloc", "launch", "alloc",
                                            "alloc", "alloc", "launch"}));
}

TEST_F(GpuOps, GridWidthsFollowTheClusterAndDatabaseCounts) {
  // 1100 queries: 110,000 database vectors in 108 blocks; 158 clusters in one block.
  vs::Challenge c = generate(probe, seed_of(9), 1100);
  // Slots 0 and 10 are the first kernel's grid and cluster count, slots 16 and 17 the second
  // kernel's grid and block. 110,000 / 1024 is about 107.4, which must round up to 108 or the last
  // vectors get no thread.
  const std::vector<float> db = read(c.d_database_vectors);
  EXPECT_EQ(db[0], 1.0f);
  EXPECT_EQ(db[10], 158.0f);
  EXPECT_EQ(db[16], 108.0f);
  EXPECT_EQ(db[17], 1024.0f);
}

// The query count decides how many clusters there are, and the expected list has one entry more
// than that.
struct BoundaryCase {
  std::uint32_t num_queries;
  std::vector<float> boundaries;  // probe weights are 1, 3, 5, ...
};
std::string label(const BoundaryCase& c) { return std::to_string(c.num_queries) + "_queries"; }
NUVO_TEST_LABELLED(BoundaryCase)
class Boundaries : public GpuOps, public testing::WithParamInterface<BoundaryCase> {};

TEST_P(Boundaries, CumulativeWeightsReachTheVectorKernel) {
  vs::Challenge c = generate(probe, seed_of(1), GetParam().num_queries);
  const std::vector<float> db = read(c.d_database_vectors);
  const auto& want = GetParam().boundaries;
  // Compares as many slots as the case lists, starting at slot 32; what lies behind them is not
  // looked at.
  EXPECT_EQ(std::vector<float>(db.begin() + 32, db.begin() + 32 + want.size()), want);
}
// Ten queries give two clusters with weights 1 and 3, so the inner boundary is 1 / 4 = 0.25. One
// query gives a single cluster, which takes the whole range from 0 to 1.
INSTANTIATE_TEST_SUITE_P(Weights, Boundaries,
                         testing::Values(BoundaryCase{10, {0.0f, 0.25f, 1.0f}},  // 1.0 and 3.0
                                         BoundaryCase{1, {0.0f, 1.0f}}),
                         nuvo_test::ByLabel{});      // one cluster

// Both kernels have to be looked up before memory is touched. If the second lookup came after the
// first launch, a module lacking it would cost allocations and device work before failing.
TEST_F(GpuOps, ModuleWithoutGenerateVectorsFailsBeforeAnyAllocation) {
  const std::uint64_t live = live_device_allocations();
  auto c = vs::Challenge::generate_instance(seed_of(0), track_of(10), no_vectors, stream);
  ASSERT_FALSE(c.ok());
  // Searches the whole error chain for the driver's code, so wording added around it does not
  // break the test.
  EXPECT_NE(vs::error_text(c.error()).find("CUDA_ERROR_NOT_FOUND"), std::string::npos)
      << vs::error_text(c.error());
  for (const std::string& n : call_log()) EXPECT_FALSE(is_alloc(n) || n.rfind("cuMemcpy", 0) == 0) << n;
  EXPECT_EQ(live_device_allocations(), live);
}

// Tracks built in code bypass the reader: those it would refuse are refused by generation
// too, before any driver call, since their buffer sizes would wrap in 32 bits.
TEST_F(GpuOps, TracksTheReaderRefusesAreRefusedBeforeAnyDeviceWork) {
  // Covers zero, the first count above the limit and the largest 32-bit value. The log and both
  // reference counts are taken afresh for each, so one case cannot hide another.
  for (std::uint32_t n : {0u, vs::kMaxNumQueries + 1, 0xFFFFFFFFu}) {
    simdev_reset();
    const auto module_refs = product.strong_count(), stream_refs = stream.strong_count();
    auto c = vs::Challenge::generate_instance(seed_of(0), track_of(n), product, stream);
    ASSERT_FALSE(c.ok()) << n;
    EXPECT_EQ(c.error().message(), "cannot generate an instance for num_queries=" + std::to_string(n));
    EXPECT_EQ(simdev_total_calls(), 0u) << n;
    // A refused call must not keep a reference to the module or the stream it was handed.
    EXPECT_EQ(product.strong_count(), module_refs);
    EXPECT_EQ(stream.strong_count(), stream_refs);
  }
  // The largest valid track is not refused by this check (its plan is exact).
  EXPECT_EQ(vs::plan_generation(seed_of(0), track_of(vs::kMaxNumQueries)).database_vectors_len,
            250u * 100u * vs::kMaxNumQueries);
}

// Reference counts show who still holds a handle. A failed generation and a finished evaluation
// must leave none behind, while a living challenge keeps two stream references, one for each of
// its buffers.
TEST_F(GpuOps, HandlesAreGivenBackOnEveryExit) {
  const auto module_refs = probe.strong_count(), stream_refs = stream.strong_count();
  {
    vs::Challenge c = generate(probe, seed_of(2), 10);
    auto bad = vs::Challenge::generate_instance(seed_of(2), track_of(10), no_vectors, stream);
    EXPECT_FALSE(bad.ok());
    auto score = c.evaluate_average_distance(vs::Solution{std::vector<std::uint64_t>(10, 0)}, probe, stream);
    EXPECT_TRUE(score.ok());
    EXPECT_EQ(probe.strong_count(), module_refs);
    EXPECT_EQ(stream.strong_count(), stream_refs + 2);  // the two buffers of the challenge
  }
  // The challenge went out of scope with the block above, so its two references must be gone by
  // now.
  EXPECT_EQ(stream.strong_count(), stream_refs);
}

// ---- generation with the product kernels ----

TEST_F(GpuOps, GenerationIsDeterministicForASeed) {
  vs::Challenge a = generate(product, seed_of(5), 20);
  vs::Challenge b = generate(product, seed_of(5), 20);
  EXPECT_EQ(read(a.d_database_vectors), read(b.d_database_vectors));
  EXPECT_EQ(read(a.d_query_vectors), read(b.d_query_vectors));
}

TEST_F(GpuOps, ASeedByteChangesTheVectorsButNotTheClusterCount) {
  vs::Seed changed = seed_of(5);
  // Flips a single bit in the middle of the seed, the smallest change a seed can have.
  changed[17] ^= 0x01;
  EXPECT_EQ(vs::plan_generation(seed_of(5), track_of(20)).num_clusters,
            vs::plan_generation(changed, track_of(20)).num_clusters);
  vs::Challenge a = generate(product, seed_of(5), 20);
  vs::Challenge b = generate(product, changed, 20);
  const auto da = read(a.d_database_vectors), db = read(b.d_database_vectors);
  const auto qa = read(a.d_query_vectors), qb = read(b.d_query_vectors);
  // Counts values that agree at the same position. 20 queries give 2000 * 250 = 500,000 values, so
  // fewer than 5000 may match by chance.
  std::size_t same = 0;
  for (std::size_t i = 0; i < da.size(); ++i) same += da[i] == db[i];
  EXPECT_LT(same, da.size() / 100) << "most database values should change";
  EXPECT_NE(qa, qb);
}

TEST_F(GpuOps, EveryGeneratedValueIsWrittenAndFinite) {
  vs::Challenge c = generate(product, seed_of(8), 30);
  for (const auto* buf : {&c.d_database_vectors, &c.d_query_vectors}) {
    const auto v = read(*buf);
    EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); }));
    // Every vector was written (none stays all zero).
    for (std::size_t row = 0; row < v.size() / 250; ++row) {
      // The buffer is read row by row, 250 values to a vector; one nonzero value is enough to show
      // that the row was written. The ASSERT stops at the first bad row instead of reporting
      // thousands.
      bool any = false;
      for (std::size_t d = 0; d < 250; ++d) any |= v[row * 250 + d] != 0.0f;
      ASSERT_TRUE(any) << "row " << row;
    }
  }
}

// ---- evaluation ----

TEST_F(GpuOps, ProductKernelScoresTheMeanEuclideanDistance) {
  // The same distances are worked out on the host from the read-back vectors, giving a reference
  // that does not rely on the evaluation kernel.
  vs::Challenge c = generate(product, seed_of(4), 12);
  const auto db = read(c.d_database_vectors), q = read(c.d_query_vectors);
  vs::Solution s;
  double total = 0;
  for (std::uint32_t i = 0; i < 12; ++i) {
    // 12 queries give 1200 database vectors. The indexes go 0, 97, 194 up to 1067, all different
    // and in range, so mixing up rows changes the total.
    const std::uint64_t idx = (i * 97u) % 1200u;
    s.indexes.push_back(idx);
    double sum = 0;
    for (int d = 0; d < 250; ++d) {
      const double diff = double(q[i * 250 + d]) - double(db[idx * 250 + d]);
      sum += diff * diff;
    }
    total += std::sqrt(sum);
  }
  auto score = c.evaluate_average_distance(s, product, stream);
  ASSERT_TRUE(score.ok()) << vs::error_text(score.error());
  // The host sums in double and the score is a float, so the two are compared within a thousandth
  // of the mean instead of exactly.
  EXPECT_NEAR(*score, total / 12, 1e-3 * total / 12);
}

TEST_F(GpuOps, ProductKernelRefusesAnIndexPastTheDatabase) {
  vs::Challenge c = generate(product, seed_of(4), 10);
  vs::Solution s{std::vector<std::uint64_t>(10, 3)};
  // Valid indexes are 0 to 999, so 1000 is the first one refused. It sits at position 6 among
  // valid ones, so looking at the first index alone would miss it.
  s.indexes[6] = 1000;  // database_size
  auto score = c.evaluate_average_distance(s, product, stream);
  ASSERT_FALSE(score.ok());
  EXPECT_EQ(vs::error_text(score.error()), "Invalid index in solution");
  // With all 64 bits set the value would read as -1 in a signed comparison and slip under the
  // upper bound. The same challenge is evaluated again, so a refusal must not spoil it for later
  // calls.
  s.indexes[6] = ~0ull;
  score = c.evaluate_average_distance(s, product, stream);
  ASSERT_FALSE(score.ok());
  EXPECT_EQ(vs::error_text(score.error()), "Invalid index in solution");
}

struct CountCase {
  std::size_t indexes;
  std::string message;
};
std::string label(const CountCase& c) { return std::to_string(c.indexes) + "_indexes"; }
NUVO_TEST_LABELLED(CountCase)
class WrongCount : public GpuOps, public testing::WithParamInterface<CountCase> {};
TEST_P(WrongCount, RefusedBeforeAnyDeviceWork) {
  vs::Challenge c = generate(probe, seed_of(1), 10);
  // Resets after the challenge is built, so the zero expected below covers the evaluation alone.
  simdev_reset();
  auto score = c.evaluate_average_distance(vs::Solution{std::vector<std::uint64_t>(GetParam().indexes, 0)},
                                           probe, stream);
  ASSERT_FALSE(score.ok());
  EXPECT_EQ(vs::error_text(score.error()), GetParam().message);
  EXPECT_EQ(simdev_total_calls(), 0u);
}
INSTANTIATE_TEST_SUITE_P(Counts, WrongCount,
                         testing::Values(CountCase{11, "Invalid number of indexes. Expected: 10, Actual: 11"},
                                         CountCase{0, "Invalid number of indexes. Expected: 10, Actual: 0"}),
                         nuvo_test::ByLabel{});

struct CodeCase {
  std::uint32_t code;
  bool ok;
  std::string text;  // the error, or empty
};
std::string label(const CodeCase& c) { return "code_" + std::to_string(c.code); }
NUVO_TEST_LABELLED(CodeCase)
class KernelCodes : public GpuOps, public testing::WithParamInterface<CodeCase> {};
TEST_P(KernelCodes, MapToScoreOrError) {
  vs::Challenge c = generate(probe, seed_of(1), 10);
  // The probe kernel leaves a total of 25.0 and, as the code, the high word of index 0.
  vs::Solution s{std::vector<std::uint64_t>(10, 0)};
  // Code 7 makes index 0 equal to 7 * 2^32 = 30064771072. The low word stays 0, so the code comes
  // through only if the index reaches the kernel in all its 64 bits.
  s.indexes[0] = std::uint64_t{GetParam().code} << 32;
  auto score = c.evaluate_average_distance(s, probe, stream);
  ASSERT_EQ(score.ok(), GetParam().ok);
  // 25.0 over 10 queries is 2.5, which a float holds exactly, so plain equality works.
  if (score.ok()) EXPECT_EQ(*score, 2.5f);
  else EXPECT_EQ(vs::error_text(score.error()), GetParam().text);
}
// Code 0 gives a score and code 1 has its own message; 7 stands for codes without one, whose
// number goes into the text.
INSTANTIATE_TEST_SUITE_P(Codes, KernelCodes,
                         testing::Values(CodeCase{0, true, ""},
                                         CodeCase{1, false, "Invalid index in solution"},
                                         CodeCase{7, false, "Unknown error code: 7"}),
                         nuvo_test::ByLabel{});

// ---- the fuel check ----

TEST_F(GpuOps, FuelCheckStreamReportsOutOfFuelFromGeneration) {
  // The probe's finalize_kernel reports exhaustion for any fuel handed in.
  Handle<safe::CudaStream> checked = ctx->fuel_check_stream();
  // Read after the checking stream is made, so device memory held by that stream would already be
  // in the baseline.
  const std::uint64_t live = live_device_allocations();
  // Some fuel must be charged before generating, because the probe reports exhaustion only when it
  // is handed fuel. The failure then has to free the buffers generation had allocated.
  ombrix::detail::charge_fuel(5);
  auto c = vs::Challenge::generate_instance(seed_of(0), track_of(10), probe, checked);
  ASSERT_FALSE(c.ok());
  EXPECT_NE(vs::error_text(c.error()).find("ran out of fuel"), std::string::npos) << vs::error_text(c.error());
  EXPECT_EQ(live_device_allocations(), live);
  // With no fuel charged the same stream generates.
  ombrix::RTSigFuel::take_fuel_used();
  auto ok = vs::Challenge::generate_instance(seed_of(0), track_of(10), probe, checked);
  EXPECT_TRUE(ok.ok());
}

// ---- failure sweep ----

TEST_F(GpuOps, FailureSweepOverGenerationAndEvaluation) {
  // Fails the first driver call, then the second and so on, until a run ends before its k-th call.
  // Each failure must be reported somewhere and must leave no device memory behind, apart from a
  // buffer whose own free was made to fail.
  const std::uint64_t live = live_device_allocations();
  std::uint64_t leaked = 0;
  for (std::uint64_t k = 1;; ++k) {
    ASSERT_LT(k, 1000u) << "the sweep does not end";
    // The reset restarts the call count, so k is measured from the start of this round.
    simdev_reset();
    simdev_fault_any_nth(k, 719);  // CUDA_ERROR_LAUNCH_FAILED
    bool returned_error = false;
    {
      // The inner block destroys the challenge while the fault is still armed, so the frees in its
      // destructor are swept as well.
      auto c = vs::Challenge::generate_instance(seed_of(6), track_of(10), product, stream);
      if (!c.ok()) {
        returned_error = true;
      } else {
        auto score = c->evaluate_average_distance(vs::Solution{std::vector<std::uint64_t>(10, 1)},
                                                  product, stream);
        returned_error = !score.ok();
      }
    }
    // The fault count and the log are saved before the fault is cleared and the context queried,
    // so those steps cannot alter what is judged below.
    const bool fired = simdev_faults_fired() != 0;
    const std::vector<std::string> log = call_log();
    simdev_fault_clear();
    // Destructors cannot return an error, so a failed free has to surface through the context.
    auto stored = ctx->check_err();
    // No fault fired, so k is past the last call and this was an undisturbed run. It must succeed
    // with no stored error, which also shows that errors of earlier rounds were not carried over.
    if (!fired) {
      EXPECT_FALSE(returned_error);
      EXPECT_TRUE(stored.ok());
      EXPECT_GT(k, 10u) << "the run should make more than ten driver calls";
      break;
    }
    // The log starts at the reset, so entry k - 1 is the call that failed.
    const std::string failed = log.size() >= k ? log[k - 1] : "?";
    EXPECT_TRUE(returned_error || !stored.ok()) << "k=" << k << " " << failed << " was lost";
    if (failed.rfind("cuMemFree", 0) == 0) ++leaked;  // a failed free is not retried
    // leaked grows over the rounds because a buffer whose free failed stays live until the end of
    // the test.
    EXPECT_EQ(live_device_allocations(), live + leaked) << "k=" << k << " " << failed;
  }
}

}  // namespace
