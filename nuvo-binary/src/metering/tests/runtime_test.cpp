// The metering runtime on its own: commit and fuel check, and the counter steps of the
// metered allocation interface.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "metering.h"
#include "seed_hash.h"

namespace {

void reset_heap_counters() {
  __curr_memory_usage = 0;
  __max_memory_usage = 0;
  __total_memory_usage = 0;
}

void pend(int64_t fuel, uint64_t sig) {
  __thread_local_fuel_used += fuel;
  __thread_local_runtime_signature ^= sig;
}

TEST(FuelCommit, ExactBudgetLeavesZeroAndOneMoreUnitExits87) {
  ChildResult r = run_in_child([] {
    __fuel_remaining = 10000;
    pend(6000, 0);
    __commit_tls();
    pend(4000, 0);
    __commit_tls();
    if (__fuel_remaining != 0) std::exit(3);
    std::printf("budget-zero\n");
    pend(1, 0);
    __commit_tls();
    std::exit(4);  // not reached
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 87);
  EXPECT_EQ(r.out.rfind("budget-zero\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nRuntime signature: "), std::string::npos) << r.out;
}

TEST(FuelCommit, NegativeBudgetEndsAtFirstCommitOfFuelOnly) {
  ChildResult r = run_in_child([] {
    __fuel_remaining = -5;
    __commit_tls();  // nothing pending
    pend(0, 0x1234);
    __commit_tls();  // signature only: no fuel check
    std::printf("survived\n");
    pend(1, 0);
    __commit_tls();
    std::exit(4);
  });
  EXPECT_EQ(r.status, 87);
  EXPECT_EQ(r.out.rfind("survived\n", 0), 0u) << r.out;
}

struct SignatureCase {
  uint64_t committed;  // value of __runtime_signature at exhaustion
  uint64_t pending;    // the exhausting thread's own pending signature
  const char* printed;
};

class ExhaustionLine : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(ExhaustionLine, PrintsCommittedSignatureUnsigned) {
  const SignatureCase c = GetParam();
  ChildResult r = run_in_child([c] {
    __runtime_signature = c.committed;
    __fuel_remaining = 3;
    pend(4, c.pending);
    __commit_tls();
    std::exit(4);
  });
  EXPECT_EQ(r.status, 87);
  EXPECT_EQ(r.out, std::string("\nRuntime signature: ") + c.printed + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Values, ExhaustionLine,
    ::testing::Values(SignatureCase{~0ull, 0, "18446744073709551615"},
                      SignatureCase{~0ull, 0xff, "18446744073709551615"},
                      SignatureCase{42, 0x8000000000000000ull, "42"},
                      SignatureCase{0x8000000000000000ull, 1, "9223372036854775808"}));

TEST(FuelCommit, CommitFlushesAndResetsBothAccumulators) {
  int64_t budget = __fuel_remaining = 500;
  uint64_t sig = __runtime_signature;
  pend(17, 0xabcdef);
  __commit_tls();
  EXPECT_EQ(__fuel_remaining, budget - 17);
  EXPECT_EQ(__runtime_signature, sig ^ 0xabcdef);
  EXPECT_EQ(__thread_local_fuel_used, 0);
  EXPECT_EQ(__thread_local_runtime_signature, 0u);
  __commit_tls();  // nothing left: nothing moves
  EXPECT_EQ(__fuel_remaining, budget - 17);
  EXPECT_EQ(__runtime_signature, sig ^ 0xabcdef);
}

// Running out of fuel is once-only. The exiting thread's own exit handlers may commit
// again (metered destructors, atexit functions): the exit is already under way, so they
// neither print a second line nor start a second exit, and every handler runs once.
TEST(FuelExhaustion, CommitsInExitHandlersPrintNothingAndHandlersRunOnce) {
  ChildResult r = run_in_child([] {
    static int runs = 0;
    std::atexit([] {
      std::printf("handler %d\n", ++runs);
      pend(5, 0x77);
      __commit_tls();
      std::printf("handler %d done\n", runs);
    });
    __runtime_signature = 1234;
    __fuel_remaining = 3;
    pend(4, 0x10);
    __commit_tls();
    std::exit(4);
  });
  EXPECT_EQ(r.status, 87);
  EXPECT_EQ(r.out, "\nRuntime signature: 1234\nhandler 1\nhandler 1 done\n");
}

// Several threads running out at once: one line, whole, with the signature committed
// before any of them (each thread's fuel comes first), one exit, each handler once.
TEST(FuelExhaustion, ThreadsRunningOutTogetherEndTheProcessOnce) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 10; ++round) {
    ChildResult r = run_in_child([] {
      static int runs = 0;
      std::atexit([] { std::printf("handler %d\n", ++runs); });
      __runtime_signature = 99;
      __fuel_remaining = 50;
      pthread_barrier_t start;
      pthread_barrier_init(&start, nullptr, kThreads);
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&start, t] {
          pend(100, 0x100u << t);
          pthread_barrier_wait(&start);
          __commit_tls();
          std::printf("thread %d went on\n", t);
        });
      for (std::thread& t : threads) t.join();
      std::exit(4);
    });
    ASSERT_EQ(r.status, 87) << r.out;
    ASSERT_EQ(r.out, "\nRuntime signature: 99\nhandler 1\n") << "round " << round;
  }
}

// The signature as the program loaded it, read before main: the tests below commit into
// the process's signature and a forked child would inherit what they left, so the value
// is taken before any test runs, whichever of them run and in whatever order.
// (__runtime_signature is constant-initialised, so it holds its value before this runs.)
const uint64_t signature_at_load = __runtime_signature;

TEST(FuelCommit, InitialSignatureComesFromTheBuildSeedAndIsNonzero) {
  const uint64_t initial = signature_at_load;
  EXPECT_NE(initial, 0u);
  EXPECT_EQ(initial, nuvo::metering::initial_signature(NUVO_BUILD_SEED));
  // Another seed builds another value: the value is the seed's, not a fixed constant.
  EXPECT_NE(nuvo::metering::initial_signature(std::string(NUVO_BUILD_SEED) + "x"), initial);
  EXPECT_NE(nuvo::metering::initial_signature(""), 0u);
}

// One step of the interface and the counters expected after it.
struct HeapStep {
  const char* what;
  int64_t curr;
  uint64_t total;
  int64_t min_peak;  // peak must be at least this ...
  int64_t max_peak;  // ... and at most this
};

TEST(HeapCounters, EdgeCaseTable) {
  reset_heap_counters();
  std::vector<HeapStep> expected = {
      {"allocate 100", 100, 100, 0, 0},
      {"allocate 50", 150, 150, 100, 100},
      {"release both", 0, 150, 100, 100},
      {"allocate 100 again", 100, 250, 100, 100},
      {"reallocate 100 -> 300", 300, 450, 100, 100},
      {"reallocate 300 -> 100", 100, 450, 300, 300},
      {"release it", 0, 450, 300, 300},
      {"release a foreign 64-byte block", -64, 450, 300, 300},
  };
  void* a = nullptr;
  void* b = nullptr;
  for (size_t i = 0; i < expected.size(); ++i) {
    switch (i) {
      case 0: a = __nuvo_alloc(100, 1); break;
      case 1: b = __nuvo_alloc(50, 8); break;
      case 2: __nuvo_release(a, 100, 1); __nuvo_release(b, 50, 8); break;
      case 3: a = __nuvo_alloc(100, 16); break;
      case 4: a = __nuvo_realloc(a, 100, 16, 300); break;
      case 5: a = __nuvo_realloc(a, 300, 16, 100); break;
      case 6: __nuvo_release(a, 100, 16); break;
      case 7: __nuvo_release(std::malloc(64), 64, 1); break;
    }
    const HeapStep& s = expected[i];
    SCOPED_TRACE(s.what);
    if (i == 0 || i == 3 || i == 4 || i == 5) ASSERT_NE(a, nullptr);
    if (i == 1) ASSERT_NE(b, nullptr);
    EXPECT_EQ(__curr_memory_usage, s.curr);
    EXPECT_EQ(__total_memory_usage, s.total);
    EXPECT_GE(__max_memory_usage, s.min_peak);
    EXPECT_LE(__max_memory_usage, s.max_peak);
  }
}

TEST(HeapCounters, PeakIsASignedMaximumThatNeverDrops) {
  reset_heap_counters();
  __nuvo_release(std::malloc(64), 64, 1);  // a foreign block: current goes to -64
  void* p = __nuvo_alloc(10, 1);           // raised to -64: the peak stays at 0
  EXPECT_EQ(__curr_memory_usage, -54);
  EXPECT_EQ(__max_memory_usage, 0);
  void* q = __nuvo_alloc(100, 1);
  p = __nuvo_realloc(p, 10, 1, 200);       // raised to 46
  EXPECT_EQ(__max_memory_usage, 46);
  __nuvo_release(q, 100, 1);
  __nuvo_release(p, 200, 1);
  q = __nuvo_alloc(1, 1);                  // raised to -64 again: no drop
  EXPECT_EQ(__max_memory_usage, 46);
  __nuvo_release(q, 1, 1);
  EXPECT_EQ(__curr_memory_usage, -64);
  EXPECT_EQ(__total_memory_usage, 10u + 100u + 190u + 1u);
}

TEST(HeapCounters, ConcurrentAllocationsLoseNoUpdate) {
  reset_heap_counters();
  constexpr int kThreads = 8, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kRounds; ++i) {
        const size_t n = 1 + static_cast<size_t>((i * 7 + t) % 64);
        void* p = __nuvo_alloc(n, 8);
        p = __nuvo_realloc(p, n, 8, n + 16);
        __nuvo_release(p, n + 16, 8);
      }
    });
  for (auto& th : threads) th.join();
  uint64_t expected_total = 0;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kRounds; ++i) expected_total += 1 + static_cast<uint64_t>((i * 7 + t) % 64) + 16;
  EXPECT_EQ(__curr_memory_usage, 0);
  EXPECT_EQ(__total_memory_usage, expected_total);
  // The peak is a usage that really occurred: at most every thread's largest block at once.
  EXPECT_GT(__max_memory_usage, 0);
  EXPECT_LE(__max_memory_usage, kThreads * (64 + 16));
}

class AlignedBlocks : public ::testing::TestWithParam<size_t> {};

TEST_P(AlignedBlocks, AllocateAndReallocateKeepAlignmentAndContents) {
  const size_t align = GetParam();
  reset_heap_counters();
  auto* p = static_cast<unsigned char*>(__nuvo_alloc(40, align));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
  for (int i = 0; i < 40; ++i) p[i] = static_cast<unsigned char>(i);
  p = static_cast<unsigned char*>(__nuvo_realloc(p, 40, align, 5000));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(p[i], i);
  p = static_cast<unsigned char*>(__nuvo_realloc(p, 5000, align, 20));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(p[i], i);
  __nuvo_release(p, 20, align);
  EXPECT_EQ(__curr_memory_usage, 0);
  EXPECT_EQ(__total_memory_usage, 5000u);
  EXPECT_EQ(__max_memory_usage, 5000);
}

INSTANTIATE_TEST_SUITE_P(Alignments, AlignedBlocks,
                         ::testing::Values(1, 8, 16, 32, 64, 4096));

TEST(HeapCounters, FailedAllocationReportsSizeAndAlignmentAndAborts) {
  EXPECT_DEATH(__nuvo_alloc_failed(12345, 64), "12345 bytes.*alignment 64");
}

TEST(HeapCounters, FailedAllocationKeepsTheCounterUpdate) {
  reset_heap_counters();
  void* p = __nuvo_alloc(SIZE_MAX / 2, 16);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(__total_memory_usage, SIZE_MAX / 2);
  EXPECT_EQ(__curr_memory_usage, static_cast<int64_t>(SIZE_MAX / 2));
}

}  // namespace
