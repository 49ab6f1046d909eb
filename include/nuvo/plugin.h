/*
 * The C contract between a host runner and a nuvo algorithm plug-in.
 *
 * A host dlopens the plug-in, resolves `entry_point`, `help` and the nine counters by
 * name, and drives it from any of its threads. Everything here is plain C (C99) so a
 * host written in C can use it; C++ hosts get the same declarations.
 *
 * Ownership rules, in short:
 *   - the hyperparameters buffer passes to the plug-in, which frees it (malloc'd memory);
 *   - one reference of the module handle and one of the stream handle pass to the
 *     plug-in, which gives both up on every path;
 *   - a non-zero result word is an error value that now belongs to the host, which
 *     releases it through its own operations table;
 *   - challenge, solution callback and device properties are borrowed.
 */
#ifndef NUVO_PLUGIN_H
#define NUVO_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------
 * Result word: 0 is success; anything else is the address of a nuvo_error that the
 * receiver now owns.
 * ------------------------------------------------------------------------------- */
typedef uintptr_t nuvo_result;
#define NUVO_OK ((nuvo_result)0)

/* ---------------------------------------------------------------------------------
 * Error value. The first word points to a table of operations, so a host needs no
 * knowledge of how the plug-in stores the message or the causes.
 *
 *   message(e)  the error's own text, NUL-terminated UTF-8, valid until release;
 *               the byte length (without the NUL) is stored to *length if non-NULL.
 *   source(e)   the next error in the chain of causes (borrowed, owned by e), or NULL.
 *   release(e)  frees e and its whole chain. Call it once, on the outermost error only.
 * ------------------------------------------------------------------------------- */
typedef struct nuvo_error nuvo_error;
typedef struct nuvo_error_ops {
  const char* (*message)(const nuvo_error* self, size_t* length);
  const nuvo_error* (*source)(const nuvo_error* self);
  void (*release)(nuvo_error* self);
} nuvo_error_ops;
struct nuvo_error {
  const nuvo_error_ops* ops;
  /* implementation-defined fields follow */
};

static inline nuvo_error* nuvo_result_error(nuvo_result r) { return (nuvo_error*)r; }

/* ---------------------------------------------------------------------------------
 * Optional hyperparameters text: three 64-bit words.
 *   capacity  bytes reserved at `data` (malloc'd); NUVO_TEXT_ABSENT means "no
 *             hyperparameters", and then the other two words are ignored;
 *             0 means there is no buffer to free.
 *   data      the buffer; the plug-in frees it (size = capacity, alignment 1) after
 *             reading, on every path, unless the record is absent or capacity is 0.
 *   length    bytes of UTF-8 JSON text in use (no NUL terminator needed).
 * The record itself stays the host's; only the buffer changes hands.
 * ------------------------------------------------------------------------------- */
#define NUVO_TEXT_ABSENT ((uint64_t)1 << 63)
#ifdef __cplusplus
#define NUVO_NOEXCEPT noexcept
#else
#define NUVO_NOEXCEPT
#endif

typedef struct nuvo_text {
  uint64_t capacity;
  uint8_t* data;
  uint64_t length;
} nuvo_text;

/* ---------------------------------------------------------------------------------
 * Shared handle control block (module and stream). Reference counted, intrusive:
 *
 *   word 0  strong  number of references. Giving one up is an atomic decrement with
 *                   release ordering; the one that reaches 0 is followed by an
 *                   acquire fence, then destroy(block), then the weak decrement.
 *   word 1  weak    1 while any strong reference exists (plus weak references, which
 *                   the plug-in never takes). The decrement that reaches 0 is followed
 *                   by an acquire fence and deallocate(block).
 *   word 2  destroy     runs the object's release steps (the object lives after the
 *                       header, at nuvo_handle_payload(block, align)).
 *   word 3  deallocate  frees the storage of the block.
 *
 * The two functions are the creator's, so the plug-in never needs to know how an
 * object was made or with which allocator: a C host can wrap anything it made, and a
 * C++ host built on ombrix's handle type fills them in automatically.
 * A C host takes an extra reference with nuvo_handle_retain before each call that
 * should not consume its own.
 * ------------------------------------------------------------------------------- */
typedef struct nuvo_handle_block nuvo_handle_block;
struct nuvo_handle_block {
  uint64_t strong; /* accessed atomically only */
  uint64_t weak;   /* accessed atomically only */
  void (*destroy)(nuvo_handle_block* self);
  void (*deallocate)(nuvo_handle_block* self);
};

static inline void nuvo_handle_retain(nuvo_handle_block* b) {
  __atomic_fetch_add(&b->strong, 1, __ATOMIC_RELAXED);
}
static inline void nuvo_handle_release(nuvo_handle_block* b) {
  if (__atomic_fetch_sub(&b->strong, 1, __ATOMIC_RELEASE) != 1) return;
  __atomic_thread_fence(__ATOMIC_ACQUIRE);
  b->destroy(b);
  if (__atomic_fetch_sub(&b->weak, 1, __ATOMIC_RELEASE) != 1) return;
  __atomic_thread_fence(__ATOMIC_ACQUIRE);
  b->deallocate(b);
}
static inline uint64_t nuvo_handle_strong_count(const nuvo_handle_block* b) {
  return __atomic_load_n(&b->strong, __ATOMIC_ACQUIRE);
}
/* Address of the object stored after the header, for an object alignment `align`. */
static inline void* nuvo_handle_payload(nuvo_handle_block* b, size_t align) {
  uintptr_t p = (uintptr_t)(b + 1);
  return (void*)((p + align - 1) & ~(uintptr_t)(align - 1));
}

/* ---------------------------------------------------------------------------------
 * Solution callback: arguments 2 and 3 of entry_point are an object of the host and
 * its operations table. submit() hands the host one candidate solution; its layout is
 * the one the host and the challenge agree on (`size` bytes at `solution`). It returns
 * NUVO_OK when accepted, or an error value that the caller (the algorithm) then owns.
 * ------------------------------------------------------------------------------- */
typedef struct nuvo_solution_ops {
  nuvo_result (*submit)(void* self, const void* solution, size_t size);
} nuvo_solution_ops;

/* Records that pass through the plug-in unread (layouts agreed by host and algorithm):
   the challenge's is the challenge's own record, the device record is defined in
   nuvo/device_properties.h. */
typedef struct nuvo_challenge nuvo_challenge;
typedef struct nuvo_device_properties nuvo_device_properties;

/* ---------------------------------------------------------------------------------
 * Exported functions.
 * ------------------------------------------------------------------------------- */
nuvo_result entry_point(const nuvo_challenge* challenge, void* solution_self,
                        const nuvo_solution_ops* solution_ops, nuvo_text* hyperparameters,
                        nuvo_handle_block* module, nuvo_handle_block* stream,
                        const nuvo_device_properties* device_properties) NUVO_NOEXCEPT;
void help(void) NUVO_NOEXCEPT;

typedef nuvo_result (*nuvo_entry_point_fn)(const nuvo_challenge*, void*,
                                           const nuvo_solution_ops*, nuvo_text*,
                                           nuvo_handle_block*, nuvo_handle_block*,
                                           const nuvo_device_properties*);
typedef void (*nuvo_help_fn)(void);

/* ---------------------------------------------------------------------------------
 * Exported counters. Read them with relaxed atomic loads; the host may write
 * __fuel_remaining (the fuel budget) between calls. A host that links the plug-in
 * directly can use these declarations; a host that dlopens it resolves them by name.
 * (The plug-in's own sources define NUVO_PLUGIN_NO_COUNTER_DECLS: the metering runtime
 * and the GPU layer declare them in their own terms.)
 * ------------------------------------------------------------------------------- */
#ifndef NUVO_PLUGIN_NO_COUNTER_DECLS
extern int64_t __fuel_remaining;
extern uint64_t __runtime_signature;
extern int64_t __curr_memory_usage;
extern int64_t __max_memory_usage;
extern uint64_t __total_memory_usage;
extern uint64_t __ombrix_fuel_used;
extern uint64_t __ombrix_runtime_signature;
extern uint64_t __ombrix_device_memory_used;
extern uint64_t __ombrix_host_memory_used;
#endif

#ifdef __cplusplus
}
#endif

#endif /* NUVO_PLUGIN_H */
