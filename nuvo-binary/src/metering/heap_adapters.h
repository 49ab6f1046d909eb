/* Drop-in replacements for the C and C++ heap functions, built on the metered allocation
 * interface. The metering pass redirects every use of malloc, free, operator new, operator
 * delete, ... in metered code to the function here with the same parameters.
 *
 * Accounting rule (the one that makes every metered allocate/release pair net to zero):
 * a block obtained through these functions is counted at the allocator's usable size of
 * the block, malloc_usable_size(), on both sides.
 *   - allocation: the interface first counts the requested size (before the allocator
 *     runs, as the interface demands); once the block exists, the slack between the
 *     requested and the usable size is added to the current and total counters;
 *   - release (free, sized or unsized delete, the old block of realloc): the usable size
 *     of the block, read before it is freed. The size a sized delete passes is not used:
 *     a block from new[] may come back through an unsized delete[], a block from malloc
 *     through free, and the usable size is the one number both sides can always see.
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

/* operator new / new[] (same adapter for both), throwing and nothrow, default and explicit
 * alignment. The nothrow tag is passed by reference in the ABI: a pointer here. */
NUVO_METER_HIDDEN void* __nuvo_heap_new(size_t size);
NUVO_METER_HIDDEN void* __nuvo_heap_new_nothrow(size_t size, const void* tag);
NUVO_METER_HIDDEN void* __nuvo_heap_new_aligned(size_t size, size_t align);
NUVO_METER_HIDDEN void* __nuvo_heap_new_aligned_nothrow(size_t size, size_t align,
                                                        const void* tag);

/* operator delete / delete[] in all their forms. */
NUVO_METER_HIDDEN void __nuvo_heap_delete(void* p);
NUVO_METER_HIDDEN void __nuvo_heap_delete_sized(void* p, size_t size);
NUVO_METER_HIDDEN void __nuvo_heap_delete_aligned(void* p, size_t align);
NUVO_METER_HIDDEN void __nuvo_heap_delete_sized_aligned(void* p, size_t size, size_t align);
NUVO_METER_HIDDEN void __nuvo_heap_delete_nothrow(void* p, const void* tag);
NUVO_METER_HIDDEN void __nuvo_heap_delete_aligned_nothrow(void* p, size_t align,
                                                          const void* tag);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* NUVO_METERING_HEAP_ADAPTERS_H */
