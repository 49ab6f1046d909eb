// C and C++ heap functions for metered code, on top of the metered allocation interface.
// See heap_adapters.h for the accounting rule (usable size on both sides).
#include "heap_adapters.h"

#include <malloc.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "accounting.h"

namespace {

constexpr size_t kDefaultAlign = alignof(std::max_align_t);

// The block exists: count the allocator's slack beyond what was requested.
inline void adopt_slack(void* p, size_t requested) {
  size_t usable = malloc_usable_size(p);
  if (usable > requested) {
    size_t slack = usable - requested;
    __atomic_fetch_add(&__curr_memory_usage, static_cast<int64_t>(slack), __ATOMIC_RELAXED);
    __atomic_fetch_add(&__total_memory_usage, static_cast<uint64_t>(slack), __ATOMIC_RELAXED);
  }
}

// A C-style allocation failed: no release will follow, so take the bytes back out.
inline void undo_failed(size_t requested) {
  __atomic_fetch_sub(&__curr_memory_usage, static_cast<int64_t>(requested), __ATOMIC_RELAXED);
}

inline void release_block(void* p, size_t align) {
  if (p == nullptr) return;
  __nuvo_release(p, malloc_usable_size(p), align);
}

inline void* alloc_or_null(size_t size, size_t align) {
  void* p = __nuvo_alloc(size, align);
  if (p == nullptr) {
    undo_failed(size);
    return nullptr;
  }
  adopt_slack(p, size);
  return p;
}

inline void* alloc_or_die(size_t size, size_t align) {
  void* p = __nuvo_alloc(size, align);
  if (p == nullptr) __nuvo_alloc_failed(size, align);
  adopt_slack(p, size);
  return p;
}

// Shared tail of aligned_alloc / memalign / posix_memalign: count, then let the C
// library's own aligned entry check its arguments and allocate.
template <typename Alloc>
inline void* counted_aligned(size_t size, Alloc&& alloc) {
  nuvo::metering::count_allocation(size);
  void* p = alloc();
  if (p == nullptr) {
    undo_failed(size);
    return nullptr;
  }
  adopt_slack(p, size);
  return p;
}

}  // namespace

extern "C" {

void* __nuvo_heap_malloc(size_t size) {
  void* p = alloc_or_null(size, kDefaultAlign);
  if (p == nullptr) errno = ENOMEM;
  return p;
}

void* __nuvo_heap_calloc(size_t count, size_t size) {
  size_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  // Same counter steps as allocate, but calloc keeps the allocator's cheap zeroing.
  return counted_aligned(bytes, [&] { return std::calloc(count, size); });
}

void* __nuvo_heap_realloc(void* p, size_t size) {
  if (p == nullptr) return __nuvo_heap_malloc(size);
  if (size == 0) {  // the C library frees the block and returns null
    release_block(p, kDefaultAlign);
    return nullptr;
  }
  size_t old_usable = malloc_usable_size(p);
  void* q = __nuvo_realloc(p, old_usable, kDefaultAlign, size);
  if (q == nullptr) {
    // The old block is still there and still counted at its usable size.
    __atomic_fetch_add(&__curr_memory_usage,
                       static_cast<int64_t>(old_usable) - static_cast<int64_t>(size),
                       __ATOMIC_RELAXED);
    errno = ENOMEM;
    return nullptr;
  }
  adopt_slack(q, size);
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

void __nuvo_heap_free(void* p) { release_block(p, kDefaultAlign); }

void* __nuvo_heap_aligned_alloc(size_t align, size_t size) {
  return counted_aligned(size, [&] { return aligned_alloc(align, size); });
}

void* __nuvo_heap_memalign(size_t align, size_t size) {
  return counted_aligned(size, [&] { return memalign(align, size); });
}

int __nuvo_heap_posix_memalign(void** out, size_t align, size_t size) {
  int rc = 0;
  void* p = counted_aligned(size, [&]() -> void* {
    void* r = nullptr;
    rc = posix_memalign(&r, align, size);
    return rc == 0 ? r : nullptr;
  });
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

void* __nuvo_heap_new(size_t size) { return alloc_or_die(size, kDefaultAlign); }
void* __nuvo_heap_new_nothrow(size_t size, const void*) {
  return alloc_or_null(size, kDefaultAlign);
}
void* __nuvo_heap_new_aligned(size_t size, size_t align) {
  return alloc_or_die(size, align);
}
void* __nuvo_heap_new_aligned_nothrow(size_t size, size_t align, const void*) {
  return alloc_or_null(size, align);
}

void __nuvo_heap_delete(void* p) { release_block(p, kDefaultAlign); }
void __nuvo_heap_delete_sized(void* p, size_t) { release_block(p, kDefaultAlign); }
void __nuvo_heap_delete_aligned(void* p, size_t align) { release_block(p, align); }
void __nuvo_heap_delete_sized_aligned(void* p, size_t, size_t align) {
  release_block(p, align);
}
void __nuvo_heap_delete_nothrow(void* p, const void*) { release_block(p, kDefaultAlign); }
void __nuvo_heap_delete_aligned_nothrow(void* p, size_t align, const void*) {
  release_block(p, align);
}

}  // extern "C"
