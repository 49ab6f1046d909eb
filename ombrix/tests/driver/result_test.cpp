// The value-or-error type, the text helpers of the driver results and our status-name
// table against the names the simulated device reports.
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "ombrix/driver/result/result.hpp"
#include "ombrix/driver/sys/sys.hpp"
#include "support.hpp"

namespace driver_test {
namespace {

using ombrix::Err;
using ombrix::Panic;
using ombrix::Result;
namespace result = ombrix::driver::result;

// Fails with code 1 on an odd input, negative ones included, since v % 2 is then -1 and still
// nonzero. The helpers here fail with different codes (1, 2 and 3), so a test can tell from the
// error which step produced it.
Result<int, DriverError> half(int v) {
  if (v % 2) return Err{DriverError(1u)};
  return v / 2;
}
// The inner half runs first, and its error leaves quarter at once, so the outer half is not
// called. With 8 the steps are 8 -> 4 -> 2.
Result<int, DriverError> quarter(int v) { return OMBRIX_TRY(half(OMBRIX_TRY(half(v)))); }
Result<std::unique_ptr<int>, DriverError> boxed(bool fail) {
  if (fail) return Err{DriverError(2u)};
  return std::make_unique<int>(7);
}
Result<void, DriverError> step(bool fail) {
  if (fail) return Err{DriverError(3u)};
  return {};
}
// Uses OMBRIX_TRY on a result without a value and on a move-only one. A failing step returns code
// 3 before boxed is called; otherwise the boxed 7 gives 8.
Result<int, DriverError> chained(bool fail) {
  OMBRIX_TRY(step(fail));
  std::unique_ptr<int> p = OMBRIX_TRY(boxed(false));
  return *p + 1;
}

TEST(Result, TryPassesValuesAndReturnsTheFirstError) {
  EXPECT_EQ(*quarter(8), 2);
  auto odd = quarter(6);  // 6 -> 3 -> fails
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), DriverError(1u));
  EXPECT_EQ(*chained(false), 8);
  EXPECT_EQ(chained(true).error(), DriverError(3u));
  EXPECT_EQ(*boxed(false).value(), 7);  // move-only values travel through
}

TEST(Result, ValueOfAnErrorIsAFaultCarryingTheErrorText) {
  try {
    (void)half(3).value();
    FAIL() << "no fault";
  } catch (const Panic& p) {
    const std::string text = p.what();
    // The search starts at the colon and stops after the code's name, so neither the text before
    // it nor the wording of the description is pinned down.
    EXPECT_NE(text.find(": DriverError(CUDA_ERROR_INVALID_VALUE, "), std::string::npos) << text;
  }
  // The wrong accessor faults in the other direction too: half(2) holds 1, so there is no error to
  // hand out.
  EXPECT_THROW((void)half(2).error(), Panic);
  EXPECT_THROW(step(true).value(), Panic);
}

// A value whose release faults, as a library handle's does when its destroy call fails.
struct FaultsOnRelease {
  bool armed = true;
  explicit FaultsOnRelease(bool a) : armed(a) {}
  // Moving disarms the source, so of a chain of moved objects just the last one throws when
  // destroyed.
  FaultsOnRelease(FaultsOnRelease&& o) noexcept : armed(std::exchange(o.armed, false)) {}
  // Destructors are noexcept by default, and a throw out of one would end the process, hence the
  // explicit noexcept(false).
  ~FaultsOnRelease() noexcept(false) {
    if (armed) throw Panic("release failed");
  }
};
static_assert(std::is_nothrow_destructible_v<Result<int, DriverError>>);
static_assert(std::is_nothrow_destructible_v<Result<std::unique_ptr<int>, DriverError>>);
// Result has to pass on the held type's throwing destructor. Were its own destructor noexcept, the
// fault would terminate the program instead of reaching a handler.
static_assert(!std::is_nothrow_destructible_v<Result<FaultsOnRelease, DriverError>>);
static_assert(std::is_copy_constructible_v<Result<int, DriverError>>);
static_assert(!std::is_copy_constructible_v<Result<std::unique_ptr<int>, DriverError>>);
static_assert(std::is_nothrow_move_constructible_v<Result<std::unique_ptr<int>, DriverError>>);

TEST(Result, AFaultingReleaseOfTheHeldValueUnwindsAsAnException) {
  int caught = 0;
  try {
    // The temporary is disarmed by the move into held, so the one throw comes from held at the end
    // of the try block.
    Result<FaultsOnRelease, DriverError> held = FaultsOnRelease(true);
    ASSERT_TRUE(held.ok());
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "release failed");
    ++caught;
  }
  EXPECT_EQ(caught, 1);
  // Moved-from values, and errors, release quietly.
  Result<FaultsOnRelease, DriverError> first = FaultsOnRelease(false);
  Result<FaultsOnRelease, DriverError> failed = Err{DriverError(2u)};
  EXPECT_FALSE(failed);
}

TEST(Result, AnAssignmentWhoseOldValueFaultsLeavesAnEmptyResultReleasedOnce) {
  int caught = 0;
  try {
    Result<FaultsOnRelease, DriverError> r = FaultsOnRelease(true);
    try {
      // Replacing the value destroys the old one, which throws halfway through the assignment. The
      // destructor leaves armed set, so if r still counted the value as held, leaving the outer
      // block would release it again and land in the catch-all handler.
      r = Err{DriverError(5u)};
      ADD_FAILURE() << "no fault";
    } catch (const Panic&) {
      ++caught;
    }
    EXPECT_FALSE(r.ok());
    EXPECT_THROW((void)r.error(), Panic);  // nothing is held any more
    EXPECT_THROW((void)r.value(), Panic);
  } catch (...) {
    ADD_FAILURE() << "the faulted value was released a second time";
  }
  EXPECT_EQ(caught, 1);
}

TEST(Result, CopiesMovesAndAssignmentsCarryTheContent) {
  Result<std::string, DriverError> a = std::string("kernel");
  Result<std::string, DriverError> b = a;  // copy
  EXPECT_EQ(*a, "kernel");
  EXPECT_EQ(*b, "kernel");
  Result<std::string, DriverError> c = std::move(b);
  EXPECT_EQ(*c, "kernel");
  c = Err{DriverError(7u)};
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), DriverError(7u));
  // Goes from error back to value by copy. The copy is independent: a turns into an error below,
  // while c still reads "kernel" at the end.
  c = a;
  EXPECT_EQ(*c, "kernel");
  Result<std::string, DriverError> e = Err{DriverError(9u)};
  a = std::move(e);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), DriverError(9u));
  EXPECT_EQ(a.value_or("none"), "none");
  EXPECT_EQ(c.value_or("none"), "kernel");
}

struct Quoting {
  std::string in, out;
};
class Quoted : public testing::TestWithParam<Quoting> {};
TEST_P(Quoted, EscapesLikeTheDebugForm) { EXPECT_EQ(result::quoted(GetParam().in), GetParam().out); }
INSTANTIATE_TEST_SUITE_P(Texts, Quoted,
                         testing::Values(Quoting{"invalid argument", "\"invalid argument\""},
                                         Quoting{"say \"hi\"", "\"say \\\"hi\\\"\""},
                                         Quoting{"a\\b", "\"a\\\\b\""},
                                         Quoting{"l1\nl2\tx\r", "\"l1\\nl2\\tx\\r\""},
                                         Quoting{std::string("n\0l", 3), "\"n\\0l\""},
                                         Quoting{"\x01\x7f", "\"\\u{1}\\u{7f}\""},
                                         Quoting{"caf\xC3\xA9", "\"caf\xC3\xA9\""}));

struct NameBytes {
  std::string bytes;  // the driver's buffer contents, zero terminated somewhere
  std::string text;
};
class DeviceNameBytes : public testing::TestWithParam<NameBytes> {};
TEST_P(DeviceNameBytes, StopAtTheFirstZeroAndReplaceInvalidUtf8) {
  std::string buf = GetParam().bytes;
  // Pads with zeros to the full 128 bytes, which also supplies the terminator for rows that
  // contain none.
  buf.resize(128, '\0');
  EXPECT_EQ(result::device_name_from_bytes(buf), GetParam().text);
}
// U+FFFD in UTF-8. One stands for each longest piece that could still begin a valid sequence: E2
// 82 gives one, while in C0 AF neither byte can begin one, which gives two.
const std::string kFFFD = "\xEF\xBF\xBD";
INSTANTIATE_TEST_SUITE_P(
    Names, DeviceNameBytes,
    testing::Values(NameBytes{"GPU", "GPU"}, NameBytes{std::string("A\0B", 3), "A"},
                    NameBytes{"", ""}, NameBytes{"\xE2\x82\xAC 1", "\xE2\x82\xAC 1"},
                    NameBytes{"a\xFF" "b", "a" + kFFFD + "b"},
                    NameBytes{"\xC0\xAF", kFFFD + kFFFD},              // overlong
                    NameBytes{"\xE2\x82", kFFFD},                       // truncated: one subpart
                    NameBytes{"\xE2\x82" "x", kFFFD + "x"},
                    NameBytes{"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},  // surrogate
                    NameBytes{"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},  // > U+10FFFF
                    NameBytes{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}));

TEST(DeviceName, AllBytesWithoutAZeroFault) {
  const std::string full(128, 'x');
  try {
    (void)result::device_name_from_bytes(full);
    FAIL() << "no fault";
  } catch (const Panic& p) {
    // rfind with position 0 matches at the start alone, so this is a prefix test.
    EXPECT_EQ(std::string(p.what()).rfind("No null byte was present", 0), 0u) << p.what();
  }
  std::string last_zero(128, 'y');
  // A zero in the very last byte is still a terminator, leaving a name of 127 characters.
  last_zero[127] = '\0';
  EXPECT_EQ(result::device_name_from_bytes(last_zero), std::string(127, 'y'));
}

// Every name of our table is the name the driver gives the code (1000 is ours alone, and
// codes between the published ones have no name).
TEST(StatusNames, AgreeWithTheDriverForEveryPublishedCode) {
  int named = 0;
  for (std::uint32_t code = 0; code < 1100; ++code) {
    const char* ours = result::status_name(code);
    const char* theirs = nullptr;
    // The driver's return status decides whether a code is published, so the comparison works both
    // ways: a name absent from our table fails, and so does a surplus one.
    const auto st = ombrix::driver::sys::loaded::cuGetErrorName(static_cast<sys::CUresult>(code), &theirs);
    if (code == 1000) {
      ASSERT_STREQ(ours, "NUVO_ERROR_OUT_OF_FUEL");
      EXPECT_NE(st, sys::CUDA_SUCCESS);
      continue;
    }
    if (st == sys::CUDA_SUCCESS) {
      ASSERT_NE(ours, nullptr) << code;
      EXPECT_STREQ(ours, theirs) << code;
      ++named;
    } else {
      EXPECT_EQ(ours, nullptr) << code;
    }
  }
  // Code 1000 is skipped before the count. The total catches what the comparison cannot: a code
  // absent from both tables.
  EXPECT_EQ(named, 97);  // CUDA 12.6 publishes 97 codes, success included
}

}  // namespace
}  // namespace driver_test
