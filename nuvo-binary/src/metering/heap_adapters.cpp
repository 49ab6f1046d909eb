// C and C++ heap functions for metered code. See heap_adapters.h for the accounting rule
// (requested sizes, recorded per block) and block_sizes.h for the record.
#include "heap_adapters.h"

#include <malloc.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "accounting.h"
#include "block_sizes.h"

namespace {

namespace sizes = nuvo::metering::block_sizes;
using nuvo::metering::count_allocation;
using nuvo::metering::count_reallocation;

constexpr size_t kDefaultAlign = alignof(std::max_align_t);

// A C-style allocation failed: no release will follow, so take the bytes back out.
inline void undo_failed(size_t requested) {
  __atomic_fetch_sub(&__curr_memory_usage, static_cast<int64_t>(requested), __ATOMIC_RELAXED);
}

inline void uncount(uint64_t size) {
  __atomic_fetch_sub(&__curr_memory_usage, static_cast<int64_t>(size), __ATOMIC_RELAXED);
}

// Counts `size`, gets the block from `alloc`, records it. Null when the allocator fails, or
// when there is no memory left for the record (the block then goes back through `release`).
template <class Alloc, class Release>
inline void* counted(size_t size, Alloc&& alloc, Release&& release) {
  count_allocation(size);
  void* p = alloc();
  if (p != nullptr && sizes::record(p, size)) return p;
  if (p != nullptr) release(p);
  undo_failed(size);
  return nullptr;
}

// Size to give back for a block released without one: its record, or for a foreign
// block (the host's, or one made by unmetered code) the usable size malloc knows.
inline uint64_t c_block_size(void* p) {
  uint64_t size;
  if (sizes::take(p, &size)) return size;
  return malloc_usable_size(p);
}

inline void release_c(void* p) {
  if (p == nullptr) return;
  uncount(c_block_size(p));
  std::free(p);
}

// A sized C++ release: the size it passes, which is the record's for a metered block and
// the truth for a foreign one (also where a record was left behind by an unmetered release
// of an earlier block at the same address).
template <class Release>
inline void release_sized(void* p, uint64_t given, Release&& release) {
  if (p == nullptr) return;
  uint64_t recorded;
  sizes::take(p, &recorded);
  uncount(given);
  release(p);
}

// An unsized C++ release: the record's size, else nothing (a foreign block may come from a
// replaced operator new that nothing else can ask for its size).
template <class Release>
inline void release_unsized(void* p, Release&& release) {
  if (p == nullptr) return;
  uint64_t size = 0;
  sizes::take(p, &size);
  uncount(size);
  release(p);
}

constexpr std::align_val_t align_of(size_t align) { return static_cast<std::align_val_t>(align); }

// The real operator new of each form, without exceptions (the throwing adapters report the
// failure themselves), and the matching unsized delete for giving a block back.
struct Scalar {
  static void* make(size_t n) { return ::operator new(n, std::nothrow); }
  static void* make(size_t n, size_t a) { return ::operator new(n, align_of(a), std::nothrow); }
  static void free(void* p) { ::operator delete(p); }
  static void free(void* p, size_t a) { ::operator delete(p, align_of(a)); }
  static void free_sized(void* p, size_t n) { ::operator delete(p, n); }
  static void free_sized(void* p, size_t n, size_t a) { ::operator delete(p, n, align_of(a)); }
};
struct Array {
  static void* make(size_t n) { return ::operator new[](n, std::nothrow); }
  static void* make(size_t n, size_t a) { return ::operator new[](n, align_of(a), std::nothrow); }
  static void free(void* p) { ::operator delete[](p); }
  static void free(void* p, size_t a) { ::operator delete[](p, align_of(a)); }
  static void free_sized(void* p, size_t n) { ::operator delete[](p, n); }
  static void free_sized(void* p, size_t n, size_t a) { ::operator delete[](p, n, align_of(a)); }
};

template <class F>
void* new_or_null(size_t size) {
  return counted(size, [&] { return F::make(size); }, [](void* p) { F::free(p); });
}
template <class F>
void* new_or_null(size_t size, size_t align) {
  return counted(size, [&] { return F::make(size, align); }, [&](void* p) { F::free(p, align); });
}
template <class F>
void* new_or_die(size_t size) {
  void* p = new_or_null<F>(size);
  if (p == nullptr) __nuvo_alloc_failed(size, kDefaultAlign);
  return p;
}
template <class F>
void* new_or_die(size_t size, size_t align) {
  void* p = new_or_null<F>(size, align);
  if (p == nullptr) __nuvo_alloc_failed(size, align);
  return p;
}

template <class F>
void delete_unsized(void* p) {
  release_unsized(p, [](void* q) { F::free(q); });
}
template <class F>
void delete_unsized(void* p, size_t align) {
  release_unsized(p, [&](void* q) { F::free(q, align); });
}
template <class F>
void delete_sized(void* p, size_t size) {
  release_sized(p, size, [&](void* q) { F::free_sized(q, size); });
}
template <class F>
void delete_sized(void* p, size_t size, size_t align) {
  release_sized(p, size, [&](void* q) { F::free_sized(q, size, align); });
}

}  // namespace

extern "C" {

void* __nuvo_heap_malloc(size_t size) {
  void* p = counted(size, [&] { return std::malloc(size); }, [](void* q) { std::free(q); });
  if (p == nullptr) errno = ENOMEM;
  return p;
}

void* __nuvo_heap_calloc(size_t count, size_t size) {
  size_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  // The allocator's own calloc keeps its cheap zeroing of fresh pages.
  void* p = counted(bytes, [&] { return std::calloc(count, size); }, [](void* q) { std::free(q); });
  if (p == nullptr) errno = ENOMEM;
  return p;
}

void* __nuvo_heap_realloc(void* p, size_t size) {
  if (p == nullptr) return __nuvo_heap_malloc(size);
  if (size == 0) {  // the C library frees the block and returns null
    release_c(p);
    return nullptr;
  }
  // The record goes first: once realloc has run, the old address may already belong to
  // another thread's new block.
  uint64_t old_size;
  const bool metered = sizes::take(p, &old_size);
  if (!metered) old_size = malloc_usable_size(p);
  count_reallocation(old_size, size);
  void* q = std::realloc(p, size);
  if (q == nullptr) {
    // The old block is still there, with its old size.
    if (metered) sizes::record(p, old_size);
    __atomic_fetch_add(&__curr_memory_usage,
                       static_cast<int64_t>(old_size) - static_cast<int64_t>(size),
                       __ATOMIC_RELAXED);
    errno = ENOMEM;
    return nullptr;
  }
  // Without room for the record the moved block counts as foreign from now on; nothing
  // better exists, since the program owns it and its contents.
  sizes::record(q, size);
  return q;
}

void* __nuvo_heap_reallocarray(void* p, size_t count, size_t size) {
  size_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __nuvo_heap_realloc(p, bytes);
}

void __nuvo_heap_free(void* p) { release_c(p); }

void* __nuvo_heap_aligned_alloc(size_t align, size_t size) {
  return counted(size, [&] { return aligned_alloc(align, size); }, [](void* q) { std::free(q); });
}

void* __nuvo_heap_memalign(size_t align, size_t size) {
  return counted(size, [&] { return memalign(align, size); }, [](void* q) { std::free(q); });
}

int __nuvo_heap_posix_memalign(void** out, size_t align, size_t size) {
  int rc = 0;
  void* p = counted(
      size,
      [&]() -> void* {
        void* r = nullptr;
        rc = posix_memalign(&r, align, size);
        return rc == 0 ? r : nullptr;
      },
      [](void* q) { std::free(q); });
  if (p == nullptr) return rc != 0 ? rc : ENOMEM;
  *out = p;
  return 0;
}

char* __nuvo_heap_strdup(const char* s) {
  size_t n = std::strlen(s) + 1;
  char* p = static_cast<char*>(__nuvo_heap_malloc(n));
  if (p != nullptr) std::memcpy(p, s, n);
  return p;
}

char* __nuvo_heap_strndup(const char* s, size_t n) {
  size_t len = strnlen(s, n);
  char* p = static_cast<char*>(__nuvo_heap_malloc(len + 1));
  if (p != nullptr) {
    std::memcpy(p, s, len);
    p[len] = '\0';
  }
  return p;
}

void* __nuvo_heap_new(size_t size) { return new_or_die<Scalar>(size); }
void* __nuvo_heap_new_nothrow(size_t size, const void*) { return new_or_null<Scalar>(size); }
void* __nuvo_heap_new_aligned(size_t size, size_t align) {
  return new_or_die<Scalar>(size, align);
}
void* __nuvo_heap_new_aligned_nothrow(size_t size, size_t align, const void*) {
  return new_or_null<Scalar>(size, align);
}
void* __nuvo_heap_new_array(size_t size) { return new_or_die<Array>(size); }
void* __nuvo_heap_new_array_nothrow(size_t size, const void*) {
  return new_or_null<Array>(size);
}
void* __nuvo_heap_new_array_aligned(size_t size, size_t align) {
  return new_or_die<Array>(size, align);
}
void* __nuvo_heap_new_array_aligned_nothrow(size_t size, size_t align, const void*) {
  return new_or_null<Array>(size, align);
}

void __nuvo_heap_delete(void* p) { delete_unsized<Scalar>(p); }
void __nuvo_heap_delete_sized(void* p, size_t size) { delete_sized<Scalar>(p, size); }
void __nuvo_heap_delete_aligned(void* p, size_t align) { delete_unsized<Scalar>(p, align); }
void __nuvo_heap_delete_sized_aligned(void* p, size_t size, size_t align) {
  delete_sized<Scalar>(p, size, align);
}
void __nuvo_heap_delete_nothrow(void* p, const void*) { delete_unsized<Scalar>(p); }
void __nuvo_heap_delete_aligned_nothrow(void* p, size_t align, const void*) {
  delete_unsized<Scalar>(p, align);
}
void __nuvo_heap_delete_array(void* p) { delete_unsized<Array>(p); }
void __nuvo_heap_delete_array_sized(void* p, size_t size) { delete_sized<Array>(p, size); }
void __nuvo_heap_delete_array_aligned(void* p, size_t align) { delete_unsized<Array>(p, align); }
void __nuvo_heap_delete_array_sized_aligned(void* p, size_t size, size_t align) {
  delete_sized<Array>(p, size, align);
}
void __nuvo_heap_delete_array_nothrow(void* p, const void*) { delete_unsized<Array>(p); }
void __nuvo_heap_delete_array_aligned_nothrow(void* p, size_t align, const void*) {
  delete_unsized<Array>(p, align);
}

}  // extern "C"
