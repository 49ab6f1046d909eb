/* Names shared by the vector search kernels and the hosts that load them. */
#ifndef NUVO_VECTOR_SEARCH_KERNELS_H
#define NUVO_VECTOR_SEARCH_KERNELS_H

/* Module global (unsigned 64-bit): the running total of the fuel finalize_kernel was handed,
 * saturating at ~0 (which always counts as out of fuel). When the host placed the address of
 * a total of its own in the object (below), that is the total the checks go by, and this
 * global only mirrors it. */
#define NUVO_GPU_FUEL_TOTAL_SYMBOL "nuvo_gpu_fuel_total"

/* The finalize object's settings are no globals: they live in the object's own read-only
 * bytes, and the host that builds a module places them there before linking. Each is one
 * unsigned 64-bit slot named by a tag:
 *  - simulated-device object: a 32-byte record in read-only data, the tag padded with NULs
 *    to NUVO_FINALIZE_SLOT_TAG_BYTES, then the value (little-endian);
 *  - PTX: the immediate of one instruction, NUVO_FINALIZE_PTX_SLOT(tag, default): "0x" and
 *    16 hex digits, then the tag in a comment.
 * The slots: the GPU fuel budget (unset: ~0, never runs out), and the device address of the
 * running total the checks keep (unset: 0, the module global above). */
#define NUVO_GPU_FUEL_BUDGET_TAG "nuvo-gpu-fuel-budget"
#define NUVO_GPU_FUEL_TOTAL_AT_TAG "nuvo-gpu-fuel-total-at"
#define NUVO_FINALIZE_SLOT_TAG_BYTES 24
#define NUVO_FINALIZE_PTX_SLOT(tag, default_hex) default_hex "; /* " tag " */"
#define NUVO_GPU_FUEL_BUDGET_PTX_DEFAULT NUVO_FINALIZE_PTX_SLOT(NUVO_GPU_FUEL_BUDGET_TAG, "0xFFFFFFFFFFFFFFFF")
#define NUVO_GPU_FUEL_TOTAL_AT_PTX_DEFAULT NUVO_FINALIZE_PTX_SLOT(NUVO_GPU_FUEL_TOTAL_AT_TAG, "0x0000000000000000")

/* Every name the trusted finalize object reserves in a composed module: an algorithm's
 * kernels may neither define nor refer to one of them. X(name) once per name. */
#define NUVO_TRUSTED_FINALIZE_NAMES(X) \
  X(finalize_kernel)                   \
  X(nuvo_gpu_fuel_total)

#endif
