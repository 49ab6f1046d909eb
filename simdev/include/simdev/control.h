/* Control and introspection interface of the simulated device.
 *
 * Every stand-in library (the driver's libcuda.so.1 and the ones that follow it) records its
 * calls and consults its fault rules through one shared state held by libsimdev_control.so,
 * which each stand-in links. Function names are unique across NVIDIA's libraries, so one
 * name-keyed interface serves them all: simdev_fault_nth("cuMemAlloc_v2", ...) and
 * simdev_fault_nth("cublasCreate_v2", ...) talk to the same state.
 *
 * Tests either link libsimdev_control.so or look the symbols up with dlsym on the handle of
 * any stand-in (the control library is one of its dependencies).
 *
 * Counting: "the Nth call" counts calls made after the rule was set; n = 1 is the next call.
 * A fault rule that fires makes the stand-in return the given status without doing the work
 * (output parameters stay untouched).
 *
 * Environment, read when the control library loads:
 *   SIMDEV_FAULT="rule[,rule...]" with rule = NAME:N:STATUS   (the Nth call of NAME)
 *                                           | NAME:N+:STATUS  (every call of NAME from the Nth)
 *                                           | *:N:STATUS      (the Nth call of any function)
 *   SIMDEV_THREADS=n   worker threads of the shared thread pool (default: hardware threads).
 *   SIMDEV_MEMORY_LIMIT=bytes   the device memory limit from the start (see below).
 */
#ifndef SIMDEV_CONTROL_H
#define SIMDEV_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- fault injection ---- */
void simdev_fault_nth(const char* fn, uint64_t n, int status);
void simdev_fault_from(const char* fn, uint64_t n, int status);
void simdev_fault_any_nth(uint64_t n, int status);
/* Removes every fault rule (counts and log stay). */
void simdev_fault_clear(void);
/* Number of calls that returned an injected status since the last reset. */
uint64_t simdev_faults_fired(void);

/* ---- call counts and log ---- */
/* Calls of `fn` since the last reset (0 for a name no stand-in exports). */
uint64_t simdev_calls(const char* fn);
/* Calls of all functions of all stand-ins since the last reset. */
uint64_t simdev_total_calls(void);
/* Copies up to `capacity` names of the ordered call log into `names` (static strings, oldest
 * first) and returns the log's full length. The log keeps the first 2^24 calls after a reset. */
size_t simdev_call_log(const char** names, size_t capacity);
/* Clears counts, log, fault rules and the fired counter. Allocations are left alone. */
void simdev_reset(void);
/* 1 if a stand-in exports `fn` with a real implementation, 0 if it exports it as a
 * "not supported" stub, -1 if no loaded stand-in exports it. */
int simdev_implemented(const char* fn);

/* ---- device memory registry ---- */
enum simdev_mem_kind {
  SIMDEV_MEM_DEVICE = 1,   /* cuMemAlloc, cuMemAllocAsync, cuMemAllocPitch */
  SIMDEV_MEM_HOST = 2,     /* cuMemHostAlloc, cuMemAllocHost */
  SIMDEV_MEM_MANAGED = 3,  /* cuMemAllocManaged */
  SIMDEV_MEM_EXTERNAL = 4, /* buffers mapped from imported external memory */
  SIMDEV_MEM_GLOBAL = 5    /* module globals handed out by cuModuleGetGlobal */
};
/* Live allocations of every kind: count and bytes. */
void simdev_live_allocations(uint64_t* count, uint64_t* bytes);
/* Live allocations of one kind. */
void simdev_live_allocations_of_kind(int kind, uint64_t* count, uint64_t* bytes);

/* ---- the device memory limit and its figures ----
 * Device and managed memory (SIMDEV_MEM_DEVICE, SIMDEV_MEM_MANAGED) is counted as the
 * driver registers and releases it, whoever allocates it and by whichever call: a host that
 * runs untrusted code in its process limits and measures that code here, below any layer the
 * code could go around. */
/* Lowers the limit on device and managed memory in use at once: an allocation that would pass
 * it fails with CUDA_ERROR_OUT_OF_MEMORY. The limit only goes down (a larger value leaves it
 * as it is), so code that runs after the host set it cannot lift it. Returns the limit in
 * force (~0: none). */
uint64_t simdev_lower_device_memory_limit(uint64_t bytes);
/* Device and managed memory in use, the most in use at once since the control library
 * loaded, and the limit in force (~0: none). Any pointer may be null. */
void simdev_device_memory(uint64_t* in_use, uint64_t* peak, uint64_t* limit);
/* Allocations the limit refused since the control library loaded. */
uint64_t simdev_device_memory_refusals(void);

/* ---- services for stand-in implementations (not for tests) ---- */
/* Registers a library's exported functions; returns the id of the first. */
uint32_t simdev_register_library(const char* library, const char* const* names,
                                 const unsigned char* implemented, uint32_t count);
/* Records one call of function `id`; returns 1 and sets *status if a fault rule fires. */
int simdev_enter(uint32_t id, int* status);
/* Adds an allocation [base, base+size) of a kind; returns 0 if it overlaps a live one. */
int simdev_mem_register(uint64_t base, uint64_t size, int kind);
/* Removes the allocation that starts exactly at `base`; returns 0 if there is none.
 * `kind` (if not null) receives its kind, `size` its size. `expected_kind` 0 accepts any. */
int simdev_mem_unregister(uint64_t base, int expected_kind, int* kind, uint64_t* size);
/* 1 if [ptr, ptr+size) lies inside one live allocation (size 0: always 1). `kind_mask` is a
 * bit set of (1 << kind), 0 meaning any kind. */
int simdev_mem_check(uint64_t ptr, uint64_t size, unsigned kind_mask);
/* Base and size of the live allocation that contains ptr; 0 if none. */
int simdev_mem_find(uint64_t ptr, uint64_t* base, uint64_t* size, int* kind);

/* Runs fn(ctx, begin, end) over [0, n) in chunks on the shared thread pool; the caller takes
 * part. Returns when all chunks are done. Jobs from different threads run one after another. */
typedef void (*simdev_range_fn)(void* ctx, uint64_t begin, uint64_t end);
void simdev_parallel_for(uint64_t n, simdev_range_fn fn, void* ctx);
/* Threads that run a parallel_for (pool workers plus the caller). */
uint32_t simdev_pool_threads(void);

#ifdef __cplusplus
}
#endif

#endif /* SIMDEV_CONTROL_H */
