// The pieces every ABI check program shares: the per-entry-point row built from a function
// list, the check that walks those rows and names each disagreeing entry point, and the
// rows of the record, field and constant tables with their parameterized-test helpers.
//
// The table macros read our declaration as `ours::X` and NVIDIA's as `::X`: each program
// declares `namespace ours = ombrix::<lib>::sys;` before expanding them.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "abi_shape.hpp"

namespace abi_check {

// A row's mismatch when the entry point is on the skip list and was not compared.
inline constexpr int kSkipped = -100;

struct Row {
  const char* name;      // the name as our list spells it
  int mismatch;          // abi_shape::first_mismatch, or kSkipped
  // The name after the installed header's macros had their chance to rewrite it; null when
  // the row was not built from a macro-expanded name (then it is `name`).
  const char* compared = nullptr;
};

inline std::string describe(int mismatch) {
  if (mismatch == -2) return "parameter count differs";
  if (mismatch == 0) return "result type differs";
  return "parameter " + std::to_string(mismatch - 1) + " differs";
}

// Every row that is not skipped must agree with the installed declaration under its own
// name; each one that does not is reported by name. The skipped rows must be exactly as
// many as the skip list says, and all rows together the whole function list.
inline void expect_all_match(std::span<const Row> rows, int expected_skips, int total) {
  std::vector<std::string> bad;
  int compared = 0, skipped = 0;
  for (const Row& row : rows) {
    if (row.mismatch == kSkipped) {
      ++skipped;
      continue;
    }
    ++compared;
    if (row.compared != nullptr && std::strcmp(row.name, row.compared) != 0)
      bad.push_back(std::string(row.name) + ": the installed header rewrites the name to " + row.compared);
    else if (row.mismatch != -1)
      bad.push_back(std::string(row.name) + ": " + describe(row.mismatch));
  }
  for (const auto& b : bad) ADD_FAILURE() << b;
  EXPECT_TRUE(bad.empty()) << bad.size() << " of " << compared << " entry points disagree";
  EXPECT_EQ(skipped, expected_skips);
  EXPECT_EQ(compared + skipped, total);
}

// ---- Records, fields and constants ------------------------------------------------------

struct Record {
  const char* name;
  std::size_t our_size, their_size, our_align, their_align;
  const char* known_difference = nullptr;  // set: the row is reported as skipped, with it
};

struct Field {
  const char* name;  // Record_field
  std::size_t our_offset, their_offset, our_size, their_size;
  const char* known_difference = nullptr;
};

struct Constant {
  const char* name;
  long long ours, theirs;
};

inline void PrintTo(const Record& r, std::ostream* os) { *os << r.name; }
inline void PrintTo(const Field& f, std::ostream* os) { *os << f.name; }
inline void PrintTo(const Constant& c, std::ostream* os) { *os << c.name; }

inline void expect_same_layout(const Record& r) {
  if (r.known_difference) GTEST_SKIP() << r.name << ": " << r.known_difference;
  EXPECT_EQ(r.our_size, r.their_size) << r.name;
  EXPECT_EQ(r.our_align, r.their_align) << r.name;
}

inline void expect_same_layout(const Field& f) {
  if (f.known_difference) GTEST_SKIP() << f.name << ": " << f.known_difference;
  EXPECT_EQ(f.our_offset, f.their_offset) << f.name;
  EXPECT_EQ(f.our_size, f.their_size) << f.name;
}

inline void expect_same_value(const Constant& c) { EXPECT_EQ(c.ours, c.theirs) << c.name; }

// The value, and the spelling that our name table gives back for it.
inline void expect_same_value_and_name(const Constant& c, const char* our_name) {
  expect_same_value(c);
  ASSERT_NE(our_name, nullptr) << c.name;
  EXPECT_STREQ(our_name, c.name);
}

// Names each instance of a parameterized table test after its row.
struct ByName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return info.param.name;
  }
};
inline constexpr ByName by_name{};

}  // namespace abi_check

#define ABI_CAT_(a, b) a##b
#define ABI_CAT(a, b) ABI_CAT_(a, b)
#define ABI_STR_(x) #x
#define ABI_STR(x) ABI_STR_(x)

// One function-list row, followed by a comma, for each OMBRIX_FN line: expand a list with
//   #define ABI_OURS(R, P, I) <our prototype as a type, e.g. R P>
//   #define OMBRIX_FN ABI_LIST_ROW
// (the object-like alias hands the list's tokens to ABI_LIST_ROW before any macro of the
// installed header can rewrite the name, so #N is the name as listed and the skip list is
// looked up under it, while N itself has been through those macros). The skip list picks
// the form: ABI_ROW_0 compares with NVIDIA's declaration of ::N, ABI_ROW_1 records a skip,
// and a program may define further forms (ABI_ROW_2, ...) for its own "~, 2" marks.
#define ABI_LIST_ROW(R, N, P, A, I) \
  ABI_CAT(ABI_ROW_, ABI_IS_SKIPPED(ABI_SKIP_##N))(#N, N, ABI_OURS(R, P, I))
#define ABI_ROW_0(S, N, OURS) \
  ::abi_check::Row{S, ::abi_shape::first_mismatch<OURS, decltype(::N)>(), ABI_STR(N)},
#define ABI_ROW_1(S, N, OURS) ::abi_check::Row{S, ::abi_check::kSkipped, S},

// Our prototype of list entry I as the type Fn<I>::type, for a program that forms its side
// before NVIDIA's header is seen: inside a namespace under ours that declares
// `template <int I> struct Fn;`, expand the list with `#define OMBRIX_FN ABI_OUR_FN`.
#define ABI_OUR_FN(R, N, P, A, I) \
  template <>                     \
  struct Fn<I> {                  \
    using type = R P;             \
  };

#define ABI_RECORD_NOTE(T, note) \
  ::abi_check::Record { #T, sizeof(ours::T), sizeof(::T), alignof(ours::T), alignof(::T), note }
#define ABI_RECORD(T) ABI_RECORD_NOTE(T, nullptr)
#define ABI_FIELD_NOTE(T, F, note)                                                                  \
  ::abi_check::Field {                                                                              \
    #T "_" #F, offsetof(ours::T, F), offsetof(::T, F), sizeof(ours::T::F), sizeof(::T::F), note \
  }
#define ABI_FIELD(T, F) ABI_FIELD_NOTE(T, F, nullptr)
#define ABI_CONSTANT(N) \
  ::abi_check::Constant { #N, static_cast<long long>(ours::N), static_cast<long long>(::N) }

// A handle or value type compared whole, so that a wrong alias is named directly rather
// than as "parameter n of f".
#define ABI_EXPECT_SAME_SHAPE(T) \
  EXPECT_EQ(::abi_shape::shape_of<ours::T>(), ::abi_shape::shape_of<::T>()) << #T
