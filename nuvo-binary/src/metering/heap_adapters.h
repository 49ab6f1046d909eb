/* Drop-in replacements for the C and C++ heap functions, built on the counter steps of the
 * metered allocation interface. The metering pass redirects every use of malloc, free,
 * operator new, operator delete, ... in metered code to the function here with the same
 * parameters.
 *
 * Accounting rule: the counters move by the sizes the program asked for, whatever the
 * allocator makes of them, so the same metered work gives the same figures whatever the
 * host allocated before, the thread schedule and the C library.
 *   - allocation: the requested size is counted first (before the allocator runs, as the
 *     interface demands); the block then comes from the real function of its own family
 *     (malloc from malloc, new[] from operator new[], aligned new from aligned operator
 *     new, ...), and its requested size is recorded under its address (block_sizes.h);
 *   - release: the record is taken out, then the real release function of that form
 *     runs. A sized delete lowers current by the size it passes (the record's, for a
 *     metered block); free, unsized delete and the old block of realloc by the record's;
 *   - a block with no record is foreign (the host's, or made by unmetered code): free and
 *     realloc lower current by the allocator's usable size of the block, the only size
 *     anything can tell about it; an unsized delete by nothing, since operator new may be
 *     replaced by an allocator that nothing else can ask. A foreign release never moves
 *     the total or the peak.
 * A failed C-style allocation (malloc, nothrow new, ... returning null) takes its bytes
 * back out of the current counter, since no release will ever follow; the total keeps
 * them. A failed throwing new goes to __nuvo_alloc_failed, which does not return. */
#ifndef NUVO_METERING_HEAP_ADAPTERS_H
#define NUVO_METERING_HEAP_ADAPTERS_H

#include <stddef.h>

#include "metering.h"

#ifdef __cplusplus
extern "C" {
#endif

NUVO_METER_HIDDEN void* __nuvo_heap_malloc(size_t size);
NUVO_METER_HIDDEN void* __nuvo_heap_calloc(size_t count, size_t size);
NUVO_METER_HIDDEN void* __nuvo_heap_realloc(void* p, size_t size);
NUVO_METER_HIDDEN void* __nuvo_heap_reallocarray(void* p, size_t count, size_t size);
NUVO_METER_HIDDEN void __nuvo_heap_free(void* p);
NUVO_METER_HIDDEN void* __nuvo_heap_aligned_alloc(size_t align, size_t size);
NUVO_METER_HIDDEN void* __nuvo_heap_memalign(size_t align, size_t size);
NUVO_METER_HIDDEN int __nuvo_heap_posix_memalign(void** out, size_t align, size_t size);
NUVO_METER_HIDDEN char* __nuvo_heap_strdup(const char* s);
NUVO_METER_HIDDEN char* __nuvo_heap_strndup(const char* s, size_t n);

/* operator new and operator new[] (the _array forms), throwing and nothrow, default and
 * explicit alignment. The nothrow tag is passed by reference in the ABI: a pointer here. */
#define NUVO_HEAP_NEW_FORMS(X, suffix)                                                     \
  X(void*, __nuvo_heap_new##suffix, (size_t size))                                         \
  X(void*, __nuvo_heap_new##suffix##_nothrow, (size_t size, const void* tag))              \
  X(void*, __nuvo_heap_new##suffix##_aligned, (size_t size, size_t align))                 \
  X(void*, __nuvo_heap_new##suffix##_aligned_nothrow,                                      \
    (size_t size, size_t align, const void* tag))

/* operator delete and operator delete[] in all their forms. */
#define NUVO_HEAP_DELETE_FORMS(X, suffix)                                                  \
  X(void, __nuvo_heap_delete##suffix, (void* p))                                           \
  X(void, __nuvo_heap_delete##suffix##_sized, (void* p, size_t size))                      \
  X(void, __nuvo_heap_delete##suffix##_aligned, (void* p, size_t align))                   \
  X(void, __nuvo_heap_delete##suffix##_sized_aligned, (void* p, size_t size, size_t align)) \
  X(void, __nuvo_heap_delete##suffix##_nothrow, (void* p, const void* tag))                \
  X(void, __nuvo_heap_delete##suffix##_aligned_nothrow,                                    \
    (void* p, size_t align, const void* tag))

#define NUVO_HEAP_DECLARE(ret, name, params) NUVO_METER_HIDDEN ret name params;
NUVO_HEAP_NEW_FORMS(NUVO_HEAP_DECLARE, )
NUVO_HEAP_NEW_FORMS(NUVO_HEAP_DECLARE, _array)
NUVO_HEAP_DELETE_FORMS(NUVO_HEAP_DECLARE, )
NUVO_HEAP_DELETE_FORMS(NUVO_HEAP_DECLARE, _array)
#undef NUVO_HEAP_DECLARE

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* NUVO_METERING_HEAP_ADAPTERS_H */
