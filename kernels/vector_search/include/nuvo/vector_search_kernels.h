/* Names shared by the vector search kernels and the hosts that load them. */
#ifndef NUVO_VECTOR_SEARCH_KERNELS_H
#define NUVO_VECTOR_SEARCH_KERNELS_H

/* Module global (unsigned 64-bit): the running total of the fuel finalize_kernel was handed,
 * saturating at ~0 (which always counts as out of fuel). */
#define NUVO_GPU_FUEL_TOTAL_SYMBOL "nuvo_gpu_fuel_total"

/* The GPU fuel budget is no global: it lives in the finalize object's own read-only bytes,
 * and the host that builds a module places it there before linking.
 *  - Simulated-device object: a 24-byte record, the tag NUVO_GPU_FUEL_BUDGET_TAG padded with
 *    NULs, followed by the budget (unsigned 64-bit, little-endian) in read-only data.
 *  - PTX: the immediate of one instruction, written as NUVO_GPU_FUEL_BUDGET_PTX_DEFAULT
 *    (16 hex digits, then the tag in a comment).
 * Unset, the budget is ~0 (never runs out). */
#define NUVO_GPU_FUEL_BUDGET_TAG "nuvo-gpu-fuel-budget"
#define NUVO_GPU_FUEL_BUDGET_TAG_BYTES 24
#define NUVO_GPU_FUEL_BUDGET_PTX_DEFAULT "0xFFFFFFFFFFFFFFFF; /* " NUVO_GPU_FUEL_BUDGET_TAG " */"

/* Every name the trusted finalize object reserves in a composed module: an algorithm's
 * kernels may neither define nor refer to one of them. X(name) once per name. */
#define NUVO_TRUSTED_FINALIZE_NAMES(X) \
  X(finalize_kernel)                   \
  X(nuvo_gpu_fuel_total)               \
  X(nuvo_gpu_fuel_budget)

#endif
