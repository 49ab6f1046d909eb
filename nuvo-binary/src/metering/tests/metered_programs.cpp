/*
 * Gives the tests plain C entry points that burn computation, throw, or make one particular heap
 * call, so that each effect on the counters can be observed separately. The compute path runs from
 * mp_throw through mp_work to step, while mp_mixed_heap_work runs mp_containers first and then
 * adds raw C blocks. Blocks pass to the caller, who must hand them back through the matching
 * release function; for the family pair that means the same family and the same size.
 */
#include "metered_programs.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace {
// The alignment exceeds the usual default of operator new, so new Wide[n] selects the overload
// that takes an alignment. Five elements ask for 5 * 64 = 320 bytes.
struct alignas(64) Wide {
  unsigned char bytes[64];
};

// Not inlined, so the programs consist of several metered functions that commit.
[[gnu::noinline]] std::uint64_t step(std::uint64_t x, int i) {
  // Starting from 27, round 0 gives 81, round 1 gives 81 * 3 + 1 = 244, and round 2 takes the even
  // branch to 129.
  if (x & 1) return x * 3 + static_cast<std::uint64_t>(i);
  return x / 2 + 7;
}
}  // namespace

extern "C" {

std::uint64_t mp_work(int rounds) {
  std::uint64_t x = 27;
  for (int i = 0; i < rounds; ++i) x = step(x, i);
  return x;
}

void mp_throw(int rounds) {
  // Testing the result keeps the computation in use before the throw. Nine rounds end at 102,
  // which differs from the constant, so the exception is raised.
  if (mp_work(rounds) != 0xffffffffu) throw std::runtime_error("metered fault");
}

void mp_no_charge(void) { mp_external_sink(); }

void* mp_malloc(std::size_t n) { return std::malloc(n); }
void* mp_calloc(std::size_t count, std::size_t n) { return std::calloc(count, n); }
void* mp_realloc(void* p, std::size_t n) { return std::realloc(p, n); }
void mp_free(void* p) { std::free(p); }
int* mp_new_array(std::size_t n) { return new int[n]; }
void mp_delete_array(int* p) { delete[] p; }
void* mp_new_aligned(std::size_t n) { return new Wide[n]; }
// The cast back to Wide makes delete[] choose the aligned release that matches the allocation.
void mp_delete_aligned(void* p) { delete[] static_cast<Wide*>(p); }
void* mp_posix_memalign(std::size_t align, std::size_t n) {
  void* p = nullptr;
  return posix_memalign(&p, align, n) == 0 ? p : nullptr;
}
char* mp_strdup(const char* s) { return strdup(s); }

std::uint64_t mp_containers(int n) {
  std::uint64_t h = 0;
  {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(i * 7 % 13);
    std::sort(v.begin(), v.end());
    // Needs n >= 1, since an empty vector has no middle element.
    h += static_cast<std::uint64_t>(v[static_cast<std::size_t>(n / 2)]);
    std::vector<std::string> words;
    std::string text;
    for (int i = 0; i < n; ++i) {
      // The tail pushes each string past the small in-object buffer, so it takes a heap block.
      words.push_back("word number " + std::to_string(i) + " with a long enough tail");
      text += words.back();
    }
    // Doubling the capacity and then asking for it back exercises growing and shrinking of one
    // large buffer.
    text.reserve(text.size() * 2);
    text.shrink_to_fit();
    std::map<std::string, int> ordered;
    std::unordered_map<int, std::string> hashed;
    for (int i = 0; i < n; ++i) {
      ordered[words[static_cast<std::size_t>(i)]] = i;
      hashed.emplace(i, words[static_cast<std::size_t>(i)]);
    }
    // Drops keys 0, 3, 6 and so on; with n = 500 that is 167 entries, leaving 333.
    for (int i = 0; i < n; i += 3) hashed.erase(i);
    h += ordered.size() + hashed.size() + text.size();
  }
  return h;
}

namespace {
constexpr std::size_t kAlign = 64;
constexpr std::align_val_t kAlignTag{kAlign};
}  // namespace

// An unknown family, or the count itself, leaves the switch and aborts.
void* mp_family_allocate(int family, std::size_t n) {
  switch (static_cast<mp_heap_family>(family)) {
    case mp_malloc_free: return std::malloc(n);
    case mp_calloc_free: return std::calloc(n, 1);
    case mp_realloc_from_null_free: return std::realloc(nullptr, n);
    case mp_reallocarray_free: return reallocarray(nullptr, n, 1);
    case mp_aligned_alloc_free: return aligned_alloc(2, n);  // n: a multiple of the alignment
    case mp_memalign_free: return memalign(kAlign, n);
    case mp_posix_memalign_free: return mp_posix_memalign(kAlign, n);
    case mp_strdup_free: {  // a text of n - 1 characters; the stack keeps the heap out
      // The cap keeps the text inside the 4096-byte buffer; n must also be at least 1, or n - 1
      // wraps.
      if (n > 4000) std::abort();
      char text[4096];
      std::memset(text, 'x', n - 1);
      text[n - 1] = '\0';
      return strdup(text);
    }
    case mp_strndup_free: {  // the first n - 1 characters of a longer text
      if (n > 4000) std::abort();
      char text[4096];
      std::memset(text, 'y', n + 10);
      text[n + 10] = '\0';
      // With n = 100 the source holds 110 characters; 99 are copied plus the terminator, making
      // exactly 100 bytes.
      return strndup(text, n - 1);
    }
    case mp_new_delete:
    case mp_new_sized_delete: return ::operator new(n);
    case mp_new_nothrow_delete_nothrow: return ::operator new(n, std::nothrow);
    case mp_new_aligned_delete_aligned:
    case mp_new_aligned_sized_aligned_delete: return ::operator new(n, kAlignTag);
    case mp_new_aligned_nothrow_delete_aligned_nothrow:
      return ::operator new(n, kAlignTag, std::nothrow);
    case mp_new_array_delete_array:
    case mp_new_array_sized_delete_array: return ::operator new[](n);
    case mp_new_array_nothrow_delete_array_nothrow: return ::operator new[](n, std::nothrow);
    case mp_new_array_aligned_delete_array_aligned:
    case mp_new_array_aligned_sized_aligned_delete_array: return ::operator new[](n, kAlignTag);
    case mp_new_array_aligned_nothrow_delete_array_aligned_nothrow:
      return ::operator new[](n, kAlignTag, std::nothrow);
    case mp_heap_family_count: break;
  }
  std::abort();
}

// Only the sized deletes read n, and it must equal the size that was allocated.
void mp_family_release(int family, void* p, std::size_t n) {
  switch (static_cast<mp_heap_family>(family)) {
    case mp_malloc_free:
    case mp_calloc_free:
    case mp_realloc_from_null_free:
    case mp_reallocarray_free:
    case mp_aligned_alloc_free:
    case mp_memalign_free:
    case mp_posix_memalign_free:
    case mp_strdup_free:
    case mp_strndup_free: std::free(p); return;
    case mp_new_delete: ::operator delete(p); return;
    case mp_new_sized_delete: ::operator delete(p, n); return;
    case mp_new_nothrow_delete_nothrow: ::operator delete(p, std::nothrow); return;
    case mp_new_aligned_delete_aligned: ::operator delete(p, kAlignTag); return;
    case mp_new_aligned_sized_aligned_delete: ::operator delete(p, n, kAlignTag); return;
    case mp_new_aligned_nothrow_delete_aligned_nothrow:
      ::operator delete(p, kAlignTag, std::nothrow);
      return;
    case mp_new_array_delete_array: ::operator delete[](p); return;
    case mp_new_array_sized_delete_array: ::operator delete[](p, n); return;
    case mp_new_array_nothrow_delete_array_nothrow: ::operator delete[](p, std::nothrow); return;
    case mp_new_array_aligned_delete_array_aligned: ::operator delete[](p, kAlignTag); return;
    case mp_new_array_aligned_sized_aligned_delete_array:
      ::operator delete[](p, n, kAlignTag);
      return;
    case mp_new_array_aligned_nothrow_delete_array_aligned_nothrow:
      ::operator delete[](p, kAlignTag, std::nothrow);
      return;
    case mp_heap_family_count: break;
  }
  std::abort();
}

void mp_delete_unsized(void* p) { ::operator delete(p); }
void mp_delete_sized(void* p, std::size_t n) { ::operator delete(p, n); }

std::uint64_t mp_mixed_heap_work(int n) {
  std::uint64_t h = mp_containers(n);
  std::vector<void*> blocks;
  for (int i = 0; i < n; ++i) {
    // The unsigned product wraps harmlessly, and sizes fall in 1 to 5000; i = 1 gives 761 + 1 =
    // 762.
    const std::size_t size = 1 + static_cast<std::size_t>((i * 2654435761u) % 5000u);
    void* p = std::malloc(size);
    std::memset(p, i, size);
    if (i % 3 == 0) p = std::realloc(p, size * 2 + 7);
    // Multiples of 15 grow first and then shrink; i = 0 goes from 1 byte to 9 and back to 1.
    if (i % 5 == 0) p = std::realloc(p, size / 2 + 1);  // shrinks
    // Stored only after both reallocations, because either may move the block.
    blocks.push_back(p);
    // Every fourth round frees the oldest block, so n = 400 releases 100 here and leaves 300 for
    // the final loop.
    if (i % 4 == 3) {
      std::free(blocks.front());
      blocks.erase(blocks.begin());
    }
  }
  for (void* p : blocks) std::free(p);
  auto* ints = new int[static_cast<std::size_t>(n)];
  delete[] ints;
  return h;
}

}  // extern "C"
