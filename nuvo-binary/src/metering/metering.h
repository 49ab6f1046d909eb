/* Metering runtime: fuel budget, runtime signature and heap accounting shared by all
 * metered code of the plug-in.
 *
 * The build inserts the block charges (thread-local fuel and signature accumulators) and
 * the calls to __commit_tls into metered code, and routes its heap operations through the
 * metered allocation interface below. This runtime itself is never instrumented.
 *
 * C-compatible; every declaration has C linkage. */
#ifndef NUVO_METERING_METERING_H
#define NUVO_METERING_METERING_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUVO_METER_EXPORT __attribute__((visibility("default")))
#define NUVO_METER_HIDDEN __attribute__((visibility("hidden")))
#define NUVO_METER_TLS __thread __attribute__((tls_model("initial-exec"), visibility("hidden")))

/* Exported counters, read (and for the budget, written) by the host runner. Changed only
 * by relaxed atomic read-modify-write operations. */
NUVO_METER_EXPORT extern int64_t __fuel_remaining;     /* 10000 at load */
NUVO_METER_EXPORT extern uint64_t __runtime_signature; /* build-time constant, nonzero */
NUVO_METER_EXPORT extern int64_t __curr_memory_usage;
NUVO_METER_EXPORT extern int64_t __max_memory_usage;
NUVO_METER_EXPORT extern uint64_t __total_memory_usage;

/* Per-thread accumulators the block charges add to. Initial-exec TLS: a dlopened library
 * only gets the static TLS surplus, and these 16 bytes fit in it. Never exported. They are
 * the two halves of one block, __thread_local_meter (fuel at offset 0, signature at 8),
 * which metered code addresses. */
extern NUVO_METER_TLS int64_t __thread_local_fuel_used;
extern NUVO_METER_TLS uint64_t __thread_local_runtime_signature;
extern NUVO_METER_TLS uint64_t __thread_local_meter[2];

/* Commits the calling thread's accumulators: fuel first (through __check_fuel, which may end
 * the process), then the signature. Inserted before every return of metered code. */
NUVO_METER_HIDDEN void __commit_tls(void);

/* Subtracts `amount` (>= 1) from the budget; when the budget goes negative prints
 * "\nRuntime signature: %lu\n" to stdout and exits with status 87. */
NUVO_METER_HIDDEN void __check_fuel(uint64_t amount);

/* What __check_fuel does once the budget has gone negative, once per process: the first
 * thread to get here prints the committed signature ("\nRuntime signature: %lu\n") and
 * exits with status 87; any other thread stops there until the process has ended. It
 * returns only to the exiting thread itself, from its exit handlers (the exit is under
 * way; their commits go on without printing). The registers form's inline commit calls
 * it after its own atomic subtraction took the budget below zero. */
NUVO_METER_HIDDEN __attribute__((cold)) void __nuvo_fuel_exhausted(void);

/* The metered allocation interface. The counters are updated before the allocator is
 * called and keep their update when it fails. `align` is the block's alignment in bytes
 * (0 or anything up to the malloc guarantee means the default). */
NUVO_METER_HIDDEN void* __nuvo_alloc(size_t size, size_t align);
NUVO_METER_HIDDEN void* __nuvo_realloc(void* p, size_t old_size, size_t align, size_t new_size);
NUVO_METER_HIDDEN void __nuvo_release(void* p, size_t size, size_t align);

/* Reports a failed allocation of `size` bytes aligned to `align` on stderr and aborts. */
NUVO_METER_HIDDEN __attribute__((noreturn)) void __nuvo_alloc_failed(size_t size, size_t align);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* NUVO_METERING_METERING_H */
