// A host that replaces the global operator new and delete (as allocator libraries and
// sanitizers do): metered C++ allocations must come from the host's operator new, so that
// unmetered code can delete them, and metered code must release through the host's
// operator delete. The replacement puts a tagged header in front of every block and
// aborts on a block that lacks it, as a foreign allocator's release would fail.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "metered_programs.h"
#include "metering.h"

extern "C" void mp_external_sink(void) {}

namespace {

constexpr std::uint64_t kTag = 0x6f70657261746f72ull;
constexpr std::size_t kHeader = 64;  // keeps every alignment up to 64

int g_news = 0, g_deletes = 0;

void* tagged(std::size_t n, std::size_t align = kHeader) {
  if (align > kHeader) std::abort();
  void* raw = nullptr;
  if (posix_memalign(&raw, kHeader, n + kHeader) != 0) return nullptr;
  auto* words = static_cast<std::uint64_t*>(raw);
  words[0] = kTag;
  words[1] = n;
  ++g_news;
  return static_cast<char*>(raw) + kHeader;
}

void untag(void* p) {
  if (p == nullptr) return;
  auto* raw = static_cast<char*>(p) - kHeader;
  auto* words = reinterpret_cast<std::uint64_t*>(raw);
  if (words[0] != kTag) std::abort();  // not a block of this operator new
  words[0] = 0;
  ++g_deletes;
  std::free(raw);
}

void* tagged_or_throw(std::size_t n, std::size_t align = kHeader) {
  void* p = tagged(n, align);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t n) { return tagged_or_throw(n); }
void* operator new[](std::size_t n) { return tagged_or_throw(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return tagged(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return tagged(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  return tagged_or_throw(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return tagged_or_throw(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return tagged(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return tagged(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { untag(p); }
void operator delete[](void* p) noexcept { untag(p); }
void operator delete(void* p, std::size_t) noexcept { untag(p); }
void operator delete[](void* p, std::size_t) noexcept { untag(p); }
void operator delete(void* p, std::align_val_t) noexcept { untag(p); }
void operator delete[](void* p, std::align_val_t) noexcept { untag(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { untag(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { untag(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { untag(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { untag(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { untag(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { untag(p); }

namespace {

// More metered work than the load-time budget allows.
class LargeBudget : public ::testing::Environment {
 public:
  void SetUp() override { __fuel_remaining = INT64_C(1) << 60; }
};
const auto* const kLargeBudget = ::testing::AddGlobalTestEnvironment(new LargeBudget);

bool is_cxx_family(int f) {
  return f >= mp_new_delete && f < mp_heap_family_count;
}

class ReplacedNew : public ::testing::TestWithParam<int> {};

TEST_P(ReplacedNew, MeteredCxxFormsUseTheHostsOperatorsAndStayCounted) {
  const int f = GetParam();
  const int news = g_news, deletes = g_deletes;
  const int64_t curr = __curr_memory_usage;
  const uint64_t total = __total_memory_usage;
  void* p = mp_family_allocate(f, 200);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(g_news - news, 1) << "metered new went around the host's operator new";
  EXPECT_EQ(__curr_memory_usage - curr, 200);
  mp_family_release(f, p, 200);
  EXPECT_EQ(g_deletes - deletes, 1);
  EXPECT_EQ(__curr_memory_usage, curr);
  EXPECT_EQ(__total_memory_usage - total, 200u);
}

INSTANTIATE_TEST_SUITE_P(CxxFamilies, ReplacedNew,
                         ::testing::Range(int{mp_new_delete}, int{mp_heap_family_count}));

TEST(ReplacedNew, BlocksCrossBetweenMeteredAndUnmeteredCode) {
  static_assert(mp_new_delete < mp_heap_family_count);
  EXPECT_TRUE(is_cxx_family(mp_new_array_delete_array));
  // Metered new[], unmetered delete[]: the host's operator delete gets its own block.
  int* ints = mp_new_array(100);
  delete[] ints;
  // Unmetered new, metered delete: the host's block goes back to the host's delete.
  const int deletes = g_deletes;
  mp_delete_array(new int[10]);
  EXPECT_EQ(g_deletes - deletes, 1);
  // Containers filled by metered code and destroyed there.
  const int64_t curr = __curr_memory_usage;
  mp_containers(200);
  EXPECT_EQ(__curr_memory_usage, curr);
}

}  // namespace
