// Programs built through the metering pass: what their charges, commits and heap calls do
// to the counters. This file itself is not metered.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "block_sizes.h"
#include "child_process.h"
#include "metered_programs.h"
#include "metering.h"

extern "C" void mp_external_sink(void) {
  // Unmetered: leaves the accumulators alone.
}

namespace {

// The tests run far more metered code than the load-time budget of 10000 allows; those
// that test exhaustion set their own budget.
class LargeBudget : public ::testing::Environment {
 public:
  void SetUp() override { __fuel_remaining = INT64_C(1) << 60; }
};
const auto* const kLargeBudget = ::testing::AddGlobalTestEnvironment(new LargeBudget);

struct Snapshot {
  int64_t fuel = __fuel_remaining;
  uint64_t sig = __runtime_signature;
  int64_t curr = __curr_memory_usage;
  uint64_t total = __total_memory_usage;
};

// Fuel and signature change caused by one call of mp_work(rounds).
std::pair<int64_t, uint64_t> cost_of_work(int rounds) {
  __fuel_remaining = 1 << 30;
  Snapshot before;
  mp_work(rounds);
  return {before.fuel - __fuel_remaining, before.sig ^ __runtime_signature};
}

TEST(MeteredFuel, WorkIsChargedAndCommittedAtReturn) {
  auto [fuel, sig] = cost_of_work(10);
  EXPECT_GT(fuel, 10);  // at least one unit per loop round
  EXPECT_NE(sig, 0u);
  EXPECT_EQ(__thread_local_fuel_used, 0);
  EXPECT_EQ(__thread_local_runtime_signature, 0u);
  // Same blocks the same number of times: same charge.
  EXPECT_EQ(cost_of_work(10), std::make_pair(fuel, sig));
  EXPECT_GT(cost_of_work(20).first, fuel);
}

TEST(MeteredFuel, BudgetOfExactlyTheCommittedFuelEndsAtZeroOneMoreUnitExits87) {
  const int64_t per_call = cost_of_work(5).first;
  ChildResult r = run_in_child([per_call] {
    __fuel_remaining = 3 * per_call;
    for (int i = 0; i < 3; ++i) mp_work(5);
    if (__fuel_remaining != 0) std::exit(3);
    std::printf("zero\n");
    std::fflush(stdout);
    mp_work(5);  // commits per_call > 0 more units
    std::exit(4);
  });
  EXPECT_EQ(r.status, 87);
  EXPECT_EQ(r.out.rfind("zero\n\nRuntime signature: ", 0), 0u) << r.out;
}

TEST(MeteredFuel, PrintedSignatureExcludesTheExhaustingCall) {
  const uint64_t before = __runtime_signature;
  ChildResult r = run_in_child([] {
    __fuel_remaining = 0;
    mp_work(7);
    std::exit(4);
  });
  EXPECT_EQ(r.status, 87);
  // mp_work's callee `step` commits first: its own charges are the exhausting ones, and
  // nothing of this run reached the signature before.
  EXPECT_EQ(r.out, "\nRuntime signature: " + std::to_string(before) + "\n");
}

TEST(MeteredFuel, SignatureIndependentOfThreadInterleaving) {
  auto run = [](bool threaded) {
    __fuel_remaining = 1 << 30;
    Snapshot before;
    const int rounds[] = {3, 8, 8, 21, 40, 40, 40};
    if (threaded) {
      std::vector<std::thread> threads;
      for (int r : rounds) threads.emplace_back([r] { mp_work(r); });
      for (auto& t : threads) t.join();
    } else {
      for (int r : rounds) mp_work(r);
    }
    return std::make_pair(before.fuel - __fuel_remaining, before.sig ^ __runtime_signature);
  };
  const auto sequential = run(false);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(run(true), sequential);
}

TEST(MeteredFuel, UnchargedFunctionCommitsWhatAFaultedCalleeLeft) {
  __fuel_remaining = 1 << 30;
  Snapshot start;
  mp_no_charge();
  EXPECT_EQ(__fuel_remaining, start.fuel) << "mp_no_charge must carry no charge";
  EXPECT_EQ(__runtime_signature, start.sig);

  EXPECT_THROW(mp_throw(9), std::runtime_error);
  const int64_t pending_fuel = __thread_local_fuel_used;
  const uint64_t pending_sig = __thread_local_runtime_signature;
  EXPECT_GT(pending_fuel, 0) << "the faulted function's charges stay pending";
  Snapshot after_fault;
  mp_no_charge();
  EXPECT_EQ(__thread_local_fuel_used, 0);
  EXPECT_EQ(__thread_local_runtime_signature, 0u);
  EXPECT_EQ(__fuel_remaining, after_fault.fuel - pending_fuel);
  EXPECT_EQ(__runtime_signature, after_fault.sig ^ pending_sig);
}

// What a commit at the return of a function that carries no charge of its own does with
// whatever the thread's accumulators hold when it runs.
struct PendingCase {
  const char* name;
  int64_t fuel;  // left in the fuel accumulator before the call
  uint64_t sig;  // left in the signature accumulator before the call
  friend void PrintTo(const PendingCase& c, std::ostream* os) { *os << c.name; }
};

class CommitOfPending : public ::testing::TestWithParam<PendingCase> {};

TEST_P(CommitOfPending, CommitsEachAccumulatorThatHoldsSomething) {
  const PendingCase c = GetParam();
  __fuel_remaining = 1 << 30;
  Snapshot before;
  __thread_local_fuel_used = c.fuel;
  __thread_local_runtime_signature = c.sig;
  mp_no_charge();
  const bool fuel_committed = c.fuel >= 1;
  EXPECT_EQ(__fuel_remaining, before.fuel - (fuel_committed ? c.fuel : 0));
  EXPECT_EQ(__thread_local_fuel_used, fuel_committed ? 0 : c.fuel);
  EXPECT_EQ(__runtime_signature, before.sig ^ c.sig);
  EXPECT_EQ(__thread_local_runtime_signature, 0u);
  __thread_local_fuel_used = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Accumulators, CommitOfPending,
    ::testing::Values(PendingCase{"nothing", 0, 0}, PendingCase{"fuel_only", 5, 0},
                      PendingCase{"one_unit", 1, 0},
                      PendingCase{"signature_only", 0, 0x8000000000000001ull},
                      PendingCase{"both", 12, 0x1234},
                      // Below 1 the fuel stays where it is; the signature still goes.
                      PendingCase{"negative_fuel_with_signature", -3, 0x55},
                      PendingCase{"negative_fuel_alone", -3, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// One metered heap round trip and what it must leave behind.
struct HeapRoundTrip {
  const char* name;
  void (*run)();
  friend void PrintTo(const HeapRoundTrip& r, std::ostream* os) { *os << r.name; }
};

void malloc_free() { mp_free(mp_malloc(100)); }
void calloc_free() {
  auto* p = static_cast<unsigned char*>(mp_calloc(33, 7));
  for (int i = 0; i < 33 * 7; ++i)
    if (p[i] != 0) std::abort();
  mp_free(p);
}
void realloc_grow_shrink_free() {
  void* p = mp_malloc(10);
  std::memset(p, 7, 10);
  p = mp_realloc(p, 100000);
  if (static_cast<unsigned char*>(p)[9] != 7) std::abort();
  p = mp_realloc(p, 24);
  p = mp_realloc(p, 0);  // frees
  if (p != nullptr) mp_free(p);
}
void realloc_null_then_free() { mp_free(mp_realloc(nullptr, 77)); }
void new_array_unsized_delete() { mp_delete_array(mp_new_array(1000)); }
// A block may change hands between the C functions: calloc's block grown by realloc.
void calloc_realloc_free() { mp_free(mp_realloc(mp_calloc(3, 4), 5000)); }
void aligned_new_delete() {
  void* p = mp_new_aligned(5);
  if (reinterpret_cast<uintptr_t>(p) % 64 != 0) std::abort();
  mp_delete_aligned(p);
}
void posix_memalign_free() {
  void* p = mp_posix_memalign(256, 1000);
  if (p == nullptr || reinterpret_cast<uintptr_t>(p) % 256 != 0) std::abort();
  mp_free(p);
}
void strdup_free() { mp_free(mp_strdup("a string duplicated by metered code")); }
void containers() { mp_containers(500); }

class MeteredHeap : public ::testing::TestWithParam<HeapRoundTrip> {};

TEST_P(MeteredHeap, RoundTripNetsToZeroAndIsCounted) {
  Snapshot before;
  GetParam().run();
  EXPECT_EQ(__curr_memory_usage, before.curr);
  EXPECT_GT(__total_memory_usage, before.total) << "the heap calls went around the counters";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, MeteredHeap,
    ::testing::Values(HeapRoundTrip{"malloc_free", malloc_free},
                      HeapRoundTrip{"calloc_free", calloc_free},
                      HeapRoundTrip{"realloc_grow_shrink_free", realloc_grow_shrink_free},
                      HeapRoundTrip{"realloc_null_then_free", realloc_null_then_free},
                      HeapRoundTrip{"new_array_unsized_delete", new_array_unsized_delete},
                      HeapRoundTrip{"calloc_realloc_free", calloc_realloc_free},
                      HeapRoundTrip{"aligned_new_delete", aligned_new_delete},
                      HeapRoundTrip{"posix_memalign_free", posix_memalign_free},
                      HeapRoundTrip{"strdup_free", strdup_free},
                      HeapRoundTrip{"containers", containers}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MeteredHeap, LiveBlocksAreCountedUntilReleased) {
  Snapshot before;
  void* p = mp_malloc(1000);
  EXPECT_EQ(__curr_memory_usage - before.curr, 1000);
  EXPECT_GE(__max_memory_usage, before.curr);
  void* q = mp_malloc(10);
  EXPECT_GE(__max_memory_usage, before.curr + 1000) << "peak: usage before the 2nd allocation";
  EXPECT_EQ(__total_memory_usage - before.total, 1010u);
  mp_free(p);
  mp_free(q);
  EXPECT_EQ(__curr_memory_usage, before.curr);
}

TEST(MeteredHeap, ReleasingAForeignBlockLowersCurrentOnly) {
  void* foreign = std::malloc(64);  // this file is not metered
  Snapshot before;
  const int64_t peak = __max_memory_usage;
  mp_free(foreign);
  EXPECT_LE(__curr_memory_usage, before.curr - 64);
  EXPECT_EQ(__total_memory_usage, before.total);
  EXPECT_EQ(__max_memory_usage, peak);
}

void reset_heap_counters() {
  __curr_memory_usage = 0;
  __max_memory_usage = 0;
  __total_memory_usage = 0;
}

struct Counters {
  int64_t curr = __curr_memory_usage;
  int64_t peak = __max_memory_usage;
  uint64_t total = __total_memory_usage;
  bool operator==(const Counters&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Counters& c) {
    return os << "{current " << c.curr << ", peak " << c.peak << ", total " << c.total << "}";
  }
};

const char* family_name(int f) {
  static const char* const names[] = {
#define MP_FAMILY_NAME(name) #name,
      MP_HEAP_FAMILIES(MP_FAMILY_NAME)
#undef MP_FAMILY_NAME
  };
  return names[f];
}

class HeapFamily : public ::testing::TestWithParam<int> {};

// The counter table of the metered allocation interface, through each heap family: the
// counters move by the requested sizes, whatever block the allocator hands out.
TEST_P(HeapFamily, CountsTheRequestedSizesOnBothSides) {
  const int f = GetParam();
  const size_t records = nuvo::metering::block_sizes::count();
  reset_heap_counters();
  void* a = mp_family_allocate(f, 100);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Counters{}, (Counters{100, 0, 100}));
  void* b = mp_family_allocate(f, 50);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Counters{}, (Counters{150, 100, 150}));
  std::memset(a, 1, 100);
  std::memset(b, 2, 50);
  mp_family_release(f, a, 100);
  mp_family_release(f, b, 50);
  EXPECT_EQ(Counters{}, (Counters{0, 100, 150}));
  EXPECT_EQ(nuvo::metering::block_sizes::count(), records) << "a record was left behind";
}

INSTANTIATE_TEST_SUITE_P(Families, HeapFamily, ::testing::Range(0, int{mp_heap_family_count}),
                         [](const auto& info) { return std::string(family_name(info.param)); });

TEST(MeteredHeap, ReallocationFollowsTheCounterTableAndAShrinkLeavesTheTotal) {
  reset_heap_counters();
  void* p = mp_malloc(100);
  EXPECT_EQ(Counters{}, (Counters{100, 0, 100}));
  p = mp_realloc(p, 300);
  EXPECT_EQ(Counters{}, (Counters{300, 100, 300}));
  p = mp_realloc(p, 100);  // a shrink: the total stays, the peak takes the usage before it
  EXPECT_EQ(Counters{}, (Counters{100, 300, 300}));
  p = mp_realloc(p, 100);
  EXPECT_EQ(Counters{}, (Counters{100, 300, 300}));
  mp_free(p);
  EXPECT_EQ(Counters{}, (Counters{0, 300, 300}));
}

TEST(MeteredHeap, ReleasesOfForeignBlocksLowerCurrentByTheirGivenSizeOnly) {
  reset_heap_counters();
  mp_delete_sized(::operator new(64), 64);  // this file is not metered
  EXPECT_EQ(Counters{}, (Counters{-64, 0, 0}));
  mp_delete_unsized(::operator new(64));  // no size given, none recorded: nothing to take
  EXPECT_EQ(Counters{}, (Counters{-64, 0, 0}));
  // free can only ask the allocator, which knows at least the 64 bytes.
  mp_free(std::malloc(64));
  EXPECT_LE(__curr_memory_usage, -128);
  EXPECT_EQ(__max_memory_usage, 0);
  EXPECT_EQ(__total_memory_usage, 0u);
  // A foreign block grown by metered code: the old size is the allocator's, the new block
  // is metered from then on and is released by exactly what it was grown to.
  reset_heap_counters();
  void* p = mp_realloc(std::malloc(10), 1000);
  const int64_t after_growth = __curr_memory_usage;
  EXPECT_GE(1000 - after_growth, 10);
  mp_free(p);
  EXPECT_EQ(__curr_memory_usage, after_growth - 1000);
}

// A metered block freed by unmetered code leaves its record; when the allocator hands the
// address out again to unmetered code, a sized release in metered code still counts the
// size it passes, and the old record goes.
TEST(MeteredHeap, ASizedReleaseCountsItsOwnSizeOverARecordLeftBehind) {
  namespace sizes = nuvo::metering::block_sizes;
  void* foreign = ::operator new(64);
  const size_t records = sizes::count();
  ASSERT_TRUE(sizes::record(foreign, 5000));  // as an unmetered release would leave it
  reset_heap_counters();
  mp_delete_sized(foreign, 64);
  EXPECT_EQ(Counters{}, (Counters{-64, 0, 0}));
  EXPECT_EQ(sizes::count(), records);
}

// The same metered work after different unmetered heap histories: free chunks of other
// sizes, a split top chunk, blocks held over the call. Before counting requested sizes
// the figures followed the chunks the allocator happened to hand out.
TEST(MeteredHeap, SameWorkGivesTheSameCountersWhateverTheHeapHeldBefore) {
  std::vector<Counters> seen;
  for (int history = 0; history < 8; ++history) {
    std::vector<void*> held;
    for (int i = 0; i < 200 * history; ++i)
      held.push_back(std::malloc(1 + static_cast<size_t>(i * 37 % (700 + 300 * history))));
    for (size_t i = 0; i < held.size(); i += 2) std::free(std::exchange(held[i], nullptr));
    reset_heap_counters();
    mp_mixed_heap_work(400);
    seen.emplace_back();
    for (void* p : held) std::free(p);
  }
  EXPECT_EQ(seen.front().curr, 0);
  EXPECT_GT(seen.front().total, 0u);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen.front()) << "history " << i;
}

TEST(MeteredHeap, SameWorkOnSeveralThreadsAddsUpExactly) {
  reset_heap_counters();
  mp_mixed_heap_work(300);
  const Counters one;
  for (int threads : {2, 8}) {
    reset_heap_counters();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back([] { mp_mixed_heap_work(300); });
    for (auto& th : pool) th.join();
    EXPECT_EQ(__curr_memory_usage, 0) << threads;
    EXPECT_EQ(__total_memory_usage, one.total * static_cast<uint64_t>(threads)) << threads;
    // The peak depends on how the threads overlapped; one thread's alone is reached.
    EXPECT_GE(__max_memory_usage, one.peak) << threads;
  }
}

TEST(UnmeteredCode, MovesNoCounter) {
  Snapshot before;
  const int64_t peak = __max_memory_usage;
  {
    void* p = std::malloc(1000);
    p = std::realloc(p, 5000);
    std::free(p);
    delete[] new int[100];
    std::vector<std::string> v(100, std::string(300, 'x'));
    std::map<int, int> m;
    std::unordered_map<int, int> u;
    for (int i = 0; i < 1000; ++i) m[i] = u[i] = i;
  }
  EXPECT_EQ(__curr_memory_usage, before.curr);
  EXPECT_EQ(__total_memory_usage, before.total);
  EXPECT_EQ(__max_memory_usage, peak);
  EXPECT_EQ(__fuel_remaining, before.fuel);
  EXPECT_EQ(__runtime_signature, before.sig);
  EXPECT_EQ(__thread_local_fuel_used, 0);
}

}  // namespace
