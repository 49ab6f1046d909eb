// In-process tests of the binding machinery: candidate names, the not-found message, the
// one-time cell, the usage accounts, and binding tables from stand-in library files.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <latch>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ombrix/cublas/sys/sys.hpp"
#include "ombrix/cublaslt/sys/sys.hpp"
#include "ombrix/curand/sys/sys.hpp"
#include "ombrix/driver/sys/sys.hpp"
#include "ombrix/lib.hpp"
#include "ombrix/loader.hpp"
#include "ombrix/nvrtc/sys/sys.hpp"
#include "ombrix/rtsigfuel.hpp"
#include "ombrix/runtime/sys/sys.hpp"

namespace {

using ombrix::Panic;

// ----- candidate names ---------------------------------------------------------------

struct CandidateCase {
  // Library name without the lib prefix or any suffix. It also becomes the test's name suffix, so
  // it must be unique and hold only letters, digits or underscores.
  std::string base;
  std::vector<std::string> expected;
};
// GoogleTest finds this by argument-dependent lookup; without it a failure would show the raw
// bytes of the struct.
void PrintTo(const CandidateCase& c, std::ostream* os) { *os << c.base; }

class Candidates : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(Candidates, AreTheThirteenNamesInSearchOrder) {
  // Vector equality covers length and order as well as content, so a reordered, extra or dropped
  // candidate fails too.
  EXPECT_EQ(ombrix::get_lib_name_candidates(GetParam().base), GetParam().expected);
}

// The plain .so name comes first, then the 64-style names, then the numbered .so suffixes from 12
// down to 1. The mixed-case cublasLt shows that the base is inserted with its case kept.
INSTANTIATE_TEST_SUITE_P(
    Names, Candidates,
    ::testing::Values(
        CandidateCase{"cuda",
                      {"libcuda.so", "libcuda64.so", "libcuda64_12.so", "libcuda64_126.so",
                       "libcuda64_126_0.so", "libcuda64_120_6.so", "libcuda64_10.so",
                       "libcuda64_120_0.so", "libcuda64_9.so", "libcuda.so.12", "libcuda.so.11",
                       "libcuda.so.10", "libcuda.so.1"}},
        CandidateCase{"cublasLt",
                      {"libcublasLt.so", "libcublasLt64.so", "libcublasLt64_12.so",
                       "libcublasLt64_126.so", "libcublasLt64_126_0.so", "libcublasLt64_120_6.so",
                       "libcublasLt64_10.so", "libcublasLt64_120_0.so", "libcublasLt64_9.so",
                       "libcublasLt.so.12", "libcublasLt.so.11", "libcublasLt.so.10",
                       "libcublasLt.so.1"}}),
    [](const auto& info) { return info.param.base; });

TEST(NoLibFound, MessageNamesTheFirstBaseAndListsEveryCandidate) {
  std::vector<std::string> all = ombrix::get_lib_name_candidates("cuda");
  // The names for the second base go after those for the first, giving 13 + 13 = 26. The message
  // must list them in this order although it quotes only "cuda" as the library.
  for (auto& n : ombrix::get_lib_name_candidates("nvcuda")) all.push_back(n);
  ASSERT_EQ(all.size(), 26u);
  const std::string expected =
      "Unable to dynamically load the \"cuda\" shared library - searched for library names: "
      "[\"libcuda.so\", \"libcuda64.so\", \"libcuda64_12.so\", \"libcuda64_126.so\", "
      "\"libcuda64_126_0.so\", \"libcuda64_120_6.so\", \"libcuda64_10.so\", "
      "\"libcuda64_120_0.so\", \"libcuda64_9.so\", \"libcuda.so.12\", \"libcuda.so.11\", "
      "\"libcuda.so.10\", \"libcuda.so.1\", \"libnvcuda.so\", \"libnvcuda64.so\", "
      "\"libnvcuda64_12.so\", \"libnvcuda64_126.so\", \"libnvcuda64_126_0.so\", "
      "\"libnvcuda64_120_6.so\", \"libnvcuda64_10.so\", \"libnvcuda64_120_0.so\", "
      "\"libnvcuda64_9.so\", \"libnvcuda.so.12\", \"libnvcuda.so.11\", \"libnvcuda.so.10\", "
      "\"libnvcuda.so.1\"]. Ensure that `LD_LIBRARY_PATH` has the correct path to the "
      "installed library. If the shared library is present on the system under a different "
      "name than one of those listed above, please open a GitHub issue.";
  try {
    ombrix::panic_no_lib_found("cuda", all);
    // Reached only if the call returns normally, which would otherwise let the test pass without
    // checking any message.
    FAIL() << "panic_no_lib_found returned";
  } catch (const Panic& e) {
    EXPECT_EQ(std::string(e.what()), expected);
  }
}

// ----- the one-time cell --------------------------------------------------------------

struct Value {
  int v;
};

// Yields until `done()` holds or a minute has passed (which only bounds a hang); whether
// it held.
template <class F>
bool eventually(F done) {
  // The steady clock keeps the deadline unaffected by changes to the system time.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // The condition is tested before the deadline, so one that already holds succeeds without
  // yielding.
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(OnceCell, ConcurrentFirstUsesFillExactlyOnce) {
  // The cell is local to this test, so the cells that other tests complete or fault have no effect
  // on it.
  static ombrix::detail::OnceCell<Value> cell;
  std::atomic<int> fills{0};
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::atomic<bool> all_waited{false};
  // Each thread writes only its own element and the reads come after the joins, so no lock is
  // needed.
  std::vector<int> seen(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop variable changes while threads start. The
    // rest is captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = cell.get_or_init([&] {
                      // With 8 threads the fill waits for a count of 7, as the filling thread is
                      // not itself a waiter. A cell that let a second thread fill would push this
                      // counter past 1.
                      fills.fetch_add(1);
                      // The fill ends only once every other thread waits on it.
                      all_waited = eventually([&] { return cell.waiting() == kThreads - 1; });
                      return Value{42};
                    }).v;
    });
  }
  for (auto& t : threads) t.join();
  // False here means that the minute ran out before the other seven threads were seen waiting, so
  // the contended case was not exercised.
  EXPECT_TRUE(all_waited.load());
  EXPECT_EQ(fills.load(), 1);
  for (int s : seen) EXPECT_EQ(s, 42);
  EXPECT_EQ(cell.state(), ombrix::detail::kCellComplete);
  // The waiter count must fall back to zero once everyone has been released.
  EXPECT_EQ(cell.waiting(), 0u);
}

TEST(OnceCell, AFaultingFillLeavesTheCellEmptyAndTheNextUseFillsAgain) {
  static ombrix::detail::OnceCell<Value> cell;
  int fills = 0;
  // The return type is spelled out because a lambda that only throws would otherwise deduce void.
  EXPECT_THROW(cell.get_or_init([&]() -> Value {
    ++fills;
    throw Panic("no library");
  }),
               Panic);
  // A throw must put the state back to empty; a cell left in a filling state would block the next
  // caller.
  EXPECT_EQ(cell.state(), ombrix::detail::kCellEmpty);
  EXPECT_FALSE(cell.is_complete());
  EXPECT_EQ(cell.get_or_init([&] {
                  ++fills;
                  return Value{7};
                }).v,
            7);
  EXPECT_EQ(fills, 2);
  // Complete now: a further use never runs a fill.
  EXPECT_EQ(cell.get_or_init([&] {
                  // Must not run: the stored 7 is expected back, not 8, and the fill count stays
                  // at 2.
                  ++fills;
                  return Value{8};
                }).v,
            7);
  EXPECT_EQ(fills, 2);
}

TEST(OnceCell, WaitersAreReleasedWhenTheFillerFaultsAndOneOfThemFills) {
  static ombrix::detail::OnceCell<Value> cell;
  std::atomic<int> fills{0};
  // Opens once the first fill is running, which fixes the roles: the second thread cannot reach
  // the cell first and become its filler.
  std::latch filling(1);
  // These plain variables are each written by one thread and read by the test only after both
  // joins, which order the accesses.
  bool waiter_waited = false;
  bool first_faulted = false;
  int waiter_value = 0;
  std::thread filler([&] {
    try {
      cell.get_or_init([&]() -> Value {
        fills.fetch_add(1);
        filling.count_down();
        // Fault only once the waiter waits on this fill.
        waiter_waited = eventually([&] { return cell.waiting() == 1; });
        throw Panic("fill failed");
      });
    } catch (const Panic&) {
      first_faulted = true;
    }
  });
  filling.wait();
  std::thread waiter([&] {
    // This call first blocks on the running fill. When that one throws, the waiter must run its
    // own fill instead of receiving the other thread's panic, hence two fills in total and the
    // value 9.
    waiter_value = cell.get_or_init([&] {
                         fills.fetch_add(1);
                         return Value{9};
                       }).v;
  });
  filler.join();
  waiter.join();
  EXPECT_TRUE(waiter_waited);
  EXPECT_TRUE(first_faulted);
  EXPECT_EQ(waiter_value, 9);
  EXPECT_EQ(fills.load(), 2);
  EXPECT_EQ(cell.waiting(), 0u);
}

// ----- usage accounts -----------------------------------------------------------------

TEST(RTSigFuel, TakeFuelUsedMovesTheAccountOutAndASecondTakeReturnsZero) {
  // Charges add up until taken: 5 + 163840 = 163845.
  ombrix::detail::charge_fuel(5);
  ombrix::detail::charge_fuel(163840);
  EXPECT_EQ(ombrix::RTSigFuel::take_fuel_used(), 163845u);
  EXPECT_EQ(ombrix::RTSigFuel::take_fuel_used(), 0u);
  EXPECT_EQ(__ombrix_fuel_used, 0u);
}

TEST(RTSigFuel, MemoryAccountsMoveByTheGivenBytesAndWrapOnSubtraction) {
  // The device checks are relative to this starting value, so earlier use of the account does not
  // matter.
  const std::uint64_t dev0 = __ombrix_device_memory_used;
  ombrix::RTSigFuel::add_device_memory_used(1000);
  EXPECT_EQ(__ombrix_device_memory_used - dev0, 1000u);
  ombrix::RTSigFuel::remove_device_memory_used(1000);
  EXPECT_EQ(__ombrix_device_memory_used, dev0);
  // Removing 5 more than the account holds gives -5 modulo 2^64, which is the maximum minus 4.
  // There is no clamp at zero, so adding the same amount below restores the start exactly.
  ombrix::RTSigFuel::remove_device_memory_used(dev0 + 5);
  EXPECT_EQ(__ombrix_device_memory_used, std::numeric_limits<std::uint64_t>::max() - 4);
  ombrix::RTSigFuel::add_device_memory_used(dev0 + 5);
  EXPECT_EQ(__ombrix_device_memory_used, dev0);

  // Unlike the device account, this one is compared with absolute values and so has to start at
  // zero.
  EXPECT_EQ(__ombrix_host_memory_used, 0u);
  ombrix::RTSigFuel::add_host_memory_used(64);
  EXPECT_EQ(__ombrix_host_memory_used, 64u);
  ombrix::RTSigFuel::remove_host_memory_used(64);
  EXPECT_EQ(__ombrix_host_memory_used, 0u);
}

TEST(RTSigFuel, ConcurrentChargesAreAllCounted) {
  // Drops whatever earlier tests left in the process-wide account, so that the final total comes
  // from this test alone.
  ombrix::RTSigFuel::take_fuel_used();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 10000; ++i) ombrix::detail::charge_fuel(5);
    });
  for (auto& t : threads) t.join();
  // 4 threads of 10000 charges of 5 make 200000; a lost update would leave the total short.
  EXPECT_EQ(ombrix::RTSigFuel::take_fuel_used(), 4u * 10000u * 5u);
}

TEST(RTSigFuel, AFuelChargeThatWouldCarryPastTheTopSaturates) {
  ombrix::RTSigFuel::take_fuel_used();
  // Leaves room for 10 more. The next charge of 100 would pass the top by 90 and wrap to 89, but
  // the account must stop at the maximum.
  ombrix::detail::charge_fuel(std::numeric_limits<std::uint64_t>::max() - 10);
  ombrix::detail::charge_fuel(100);
  EXPECT_EQ(ombrix::RTSigFuel::take_fuel_used(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(ombrix::RTSigFuel::take_fuel_used(), 0u);
}

// An account that lets another thread's take_fuel_used run after each of its atomic steps,
// so every state a charge passes through is seen.
class InterleavedAccount {
 public:
  explicit InterleavedAccount(std::uint64_t v) : value_(v) {}
  // The value is read before the take runs, so the caller goes on with a number that the account
  // no longer holds.
  std::uint64_t load(std::memory_order o) { return step(value_.load(o)); }
  // Uses the strong exchange so that it never fails spuriously and the sequence of steps is
  // repeatable. On failure, expected receives the current value, as with a real atomic.
  bool compare_exchange_weak(std::uint64_t& expected, std::uint64_t desired,
                             std::memory_order s, std::memory_order f) {
    const bool ok = value_.compare_exchange_strong(expected, desired, s, f);
    // The argument is a dummy; the call is made only to let a take run after the exchange, whose
    // outcome is already kept in ok.
    step(0);
    return ok;
  }
  std::uint64_t fetch_add(std::uint64_t v, std::memory_order o) { return step(value_.fetch_add(v, o)); }
  std::uint64_t fetch_or(std::uint64_t v, std::memory_order o) { return step(value_.fetch_or(v, o)); }
  std::uint64_t exchange(std::uint64_t v, std::memory_order o) { return step(value_.exchange(v, o)); }
  const std::vector<std::uint64_t>& taken() const { return taken_; }
  // Reads past step(), so inspecting the account never triggers a take.
  std::uint64_t value() const { return value_.load(); }

 private:
  // Runs the pending take, if one is left, and passes the operation's result through unchanged.
  // The argument is computed before the call, so the take always falls after the atomic operation.
  std::uint64_t step(std::uint64_t result) {
    if (takes_left_ > 0) {
      --takes_left_;
      taken_.push_back(value_.exchange(0));
    }
    return result;
  }
  std::atomic<std::uint64_t> value_;
  // One take per account: the first atomic step uses it up, and later steps run undisturbed.
  int takes_left_ = 1;
  std::vector<std::uint64_t> taken_;
};

TEST(RTSigFuel, ATakeBetweenTheStepsOfASaturatingChargeSeesNoWrappedAccount) {
  // Two of these add up to 2^64 + 2, which wraps to 2, a value easily told from zero, one charge
  // and the maximum.
  constexpr std::uint64_t kHalf = (std::uint64_t{1} << 63) + 1;
  constexpr std::uint64_t kFull = std::numeric_limits<std::uint64_t>::max();
  InterleavedAccount fuel(kHalf);
  // The account starts with one charge in it, so this one would overflow if no take came between.
  // A charge that stored the plain sum first and corrected it afterwards would expose 2 to the
  // take.
  ombrix::detail::charge_saturating(fuel, kHalf);
  // The take got the account as it was before the charge; the charge then landed on 0.
  EXPECT_EQ(fuel.taken(), std::vector<std::uint64_t>{kHalf});
  EXPECT_EQ(fuel.value(), kHalf);
  // Without a take in between, the second charge saturates.
  ombrix::detail::charge_saturating(fuel, kHalf);
  EXPECT_EQ(fuel.value(), kFull);
}

TEST(RTSigFuel, ATakeRacingASaturatingChargeNeverSeesAWrappedAccount) {
  // Every charge is 2^63 + 1: one charge after a take leaves exactly that, the second
  // saturates. A take between the sum and the saturation would see the wrapped sum, 2.
  constexpr std::uint64_t kHalf = (std::uint64_t{1} << 63) + 1;
  constexpr std::uint64_t kFull = std::numeric_limits<std::uint64_t>::max();
  ombrix::RTSigFuel::take_fuel_used();
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> wrong{0}, wrong_value{0};
  std::thread taker([&] {
    while (!done.load(std::memory_order_relaxed)) {
      const std::uint64_t v = ombrix::RTSigFuel::take_fuel_used();
      // Zero means that no charge came since the last take, one half a single charge, and the
      // maximum two or more.
      if (v != 0 && v != kHalf && v != kFull) {
        wrong.fetch_add(1);
        wrong_value.store(v);
      }
    }
  });
  // Many rounds give the two threads chances to meet between a charge's steps; the previous test
  // forces one such meeting deterministically.
  for (int i = 0; i < 200000; ++i) ombrix::detail::charge_fuel(kHalf);
  done = true;
  taker.join();
  // Collects what was charged after the taker's last round, which obeys the same three-value rule.
  const std::uint64_t last = ombrix::RTSigFuel::take_fuel_used();
  EXPECT_TRUE(last == 0 || last == kHalf || last == kFull) << last;
  EXPECT_EQ(wrong.load(), 0u) << "e.g. " << wrong_value.load();
}

TEST(RTSigFuel, SignatureIsAnXorOfConstants) {
  const std::uint64_t s0 = __ombrix_runtime_signature;
  ombrix::detail::mix_signature(0x1234);
  EXPECT_EQ(__ombrix_runtime_signature, s0 ^ 0x1234u);
  // XOR with the same constant twice cancels out, so the signature returns to its starting value.
  ombrix::detail::mix_signature(0x1234);
  EXPECT_EQ(__ombrix_runtime_signature, s0);
}

// ----- binding tables from stand-in files --------------------------------------------

struct BindCase {
  std::string lib;
  std::string full_path;
  // A library file that lacks exactly the symbol named in hidden, used to make binding fail.
  std::string missing_path;
  std::string hidden;
  std::size_t count;
  // Binds a table from the handle; returns how many entries equal the library's symbols.
  std::function<std::size_t(void*)> bind;
};
void PrintTo(const BindCase& c, std::ostream* os) { *os << c.lib; }

// Counts the table entries that are non-null and equal to what dlsym returns for the name at the
// same index. A result equal to count means that all are bound and none are swapped.
template <class Lib>
std::size_t entries_matching(const Lib& lib, void* handle, const std::string_view* names,
                             std::size_t count) {
  // The table is laid out as `count` entry pointers in table order.
  static_assert(std::is_standard_layout_v<Lib>);
  void* entries[1];
  std::size_t n = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Copies the bytes of entry i, whatever its function pointer type. Standard layout puts the
    // first member at offset zero, so entry i lies i pointer sizes from the start of the object.
    std::memcpy(entries, reinterpret_cast<const char*>(&lib) + i * sizeof(void*), sizeof(void*));
    // The null check matters because a missing symbol gives null on both sides and would count as
    // a match. The string copy supplies the terminating zero that dlsym needs and a string_view
    // does not promise.
    if (entries[0] != nullptr && entries[0] == ::dlsym(handle, std::string(names[i]).c_str())) ++n;
  }
  return n;
}

// Takes the library twice: in lower case for the namespace and test name, in upper case for the
// path macros. The lookup uses the table's own handle, since from_library takes over the one
// passed in.
#define OMBRIX_BIND_CASE(LIBNS, LIBMACRO)                                                 \
  BindCase {                                                                              \
    #LIBNS, OMBRIX_STUB_##LIBMACRO##_FULL, OMBRIX_STUB_##LIBMACRO##_MISSING,              \
        OMBRIX_STUB_##LIBMACRO##_HIDDEN, ombrix::LIBNS::sys::loaded::kFunctionCount,      \
        [](void* h) {                                                                     \
          namespace l = ombrix::LIBNS::sys::loaded;                                       \
          l::Lib lib = l::Lib::from_library(h);                                           \
          return entries_matching(lib, lib.library.get(), l::kFunctionNames, l::kFunctionCount); \
        }                                                                                 \
  }

// Only libraries whose stub macros are defined get a case, so a partial build still compiles and
// tests what it has.
std::vector<BindCase> bind_cases() {
  std::vector<BindCase> v;
#ifdef OMBRIX_STUB_DRIVER_FULL
  v.push_back(OMBRIX_BIND_CASE(driver, DRIVER));
#endif
#ifdef OMBRIX_STUB_RUNTIME_FULL
  v.push_back(OMBRIX_BIND_CASE(runtime, RUNTIME));
#endif
#ifdef OMBRIX_STUB_CUBLAS_FULL
  v.push_back(OMBRIX_BIND_CASE(cublas, CUBLAS));
#endif
#ifdef OMBRIX_STUB_CUBLASLT_FULL
  v.push_back(OMBRIX_BIND_CASE(cublaslt, CUBLASLT));
#endif
#ifdef OMBRIX_STUB_CURAND_FULL
  v.push_back(OMBRIX_BIND_CASE(curand, CURAND));
#endif
#ifdef OMBRIX_STUB_NVRTC_FULL
  v.push_back(OMBRIX_BIND_CASE(nvrtc, NVRTC));
#endif
  return v;
}

class FromLibrary : public ::testing::TestWithParam<BindCase> {};

TEST_P(FromLibrary, BindsEveryEntryToTheLibrarysSymbol) {
  const BindCase& c = GetParam();
  // The handle is not closed here because binding takes ownership of it.
  void* h = ::dlopen(c.full_path.c_str(), RTLD_LAZY);
  ASSERT_NE(h, nullptr) << ::dlerror();
  EXPECT_EQ(c.bind(h), c.count);
}

TEST_P(FromLibrary, AMissingSymbolFaultsWithTheLoadersTextAndClosesTheHandle) {
  const BindCase& c = GetParam();
  void* h = ::dlopen(c.missing_path.c_str(), RTLD_LAZY);
  ASSERT_NE(h, nullptr) << ::dlerror();
  // The counter covers the whole process, so the check below is on its increase by exactly one.
  const std::uint64_t closes0 = ombrix::detail::loader_counts().closes.load();
  try {
    c.bind(h);
    FAIL() << "binding a library without " << c.hidden << " succeeded";
  } catch (const Panic& e) {
    // The text after the fixed prefix is the dynamic loader's own error: the file path, then the
    // symbol it could not find.
    EXPECT_EQ(std::string(e.what()),
              "Expected symbol in library: " + c.missing_path + ": undefined symbol: " + c.hidden);
  }
  EXPECT_EQ(ombrix::detail::loader_counts().closes.load(), closes0 + 1);
  // Our only reference is gone, so the file is no longer loaded.
  EXPECT_EQ(::dlopen(c.missing_path.c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Stubs, FromLibrary, ::testing::ValuesIn(bind_cases()),
                         [](const auto& info) { return info.param.lib; });

}  // namespace
