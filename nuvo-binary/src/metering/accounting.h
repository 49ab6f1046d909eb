// Counter steps of the metered allocation interface, shared by the interface itself and
// by the heap adapters that must call a different allocator entry (calloc, posix_memalign)
// after the very same steps. Internal to the runtime.
#ifndef NUVO_METERING_ACCOUNTING_H
#define NUVO_METERING_ACCOUNTING_H

#include <cstddef>
#include <cstdint>

#include "metering.h"

namespace nuvo::metering {

// Atomic signed maximum, relaxed.
inline void raise_peak(int64_t v) {
  int64_t cur = __atomic_load_n(&__max_memory_usage, __ATOMIC_RELAXED);
  while (cur < v && !__atomic_compare_exchange_n(&__max_memory_usage, &cur, v, true,
                                                 __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
}

// Steps 1-3 of allocate: current += size (keeping the old value), total += size, peak
// raised to the old current.
inline void count_allocation(size_t size) {
  int64_t before = __atomic_fetch_add(&__curr_memory_usage, static_cast<int64_t>(size),
                                      __ATOMIC_RELAXED);
  __atomic_fetch_add(&__total_memory_usage, static_cast<uint64_t>(size), __ATOMIC_RELAXED);
  raise_peak(before);
}

// Steps 1-4 of reallocate.
inline void count_reallocation(size_t old_size, size_t new_size) {
  int64_t d = static_cast<int64_t>(new_size - old_size);  // wraps like the counters
  int64_t before = __atomic_fetch_add(&__curr_memory_usage, d, __ATOMIC_RELAXED);
  __atomic_fetch_add(&__total_memory_usage, d > 0 ? static_cast<uint64_t>(d) : 0,
                     __ATOMIC_RELAXED);
  raise_peak(before);
}

}  // namespace nuvo::metering

#endif  // NUVO_METERING_ACCOUNTING_H
