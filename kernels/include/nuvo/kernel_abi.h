/* Binary interface between the simulated device's driver and its kernel modules.
 *
 * A simulated-device module is a host shared object. For every kernel `name` it exports the
 * record `nuvo_sim_kernel_<name>` (type nuvo_sim_kernel_info). The driver copies the kernel's
 * parameters at launch (sizes and alignments come from the record, as a GPU driver takes them
 * from the kernel's metadata), then calls `entry` on the thread pool for ranges of blocks.
 */
#ifndef NUVO_KERNEL_ABI_H
#define NUVO_KERNEL_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUVO_SIM_KERNEL_PREFIX "nuvo_sim_kernel_"
#define NUVO_SIM_MAX_PARAMS 64
#define NUVO_SIM_ABI_VERSION 1

typedef struct nuvo_sim_launch {
  uint32_t grid[3];
  uint32_t block[3];
  uint32_t shared_bytes;
} nuvo_sim_launch;

/* Runs the blocks with linear index in [block_begin, block_end) (x fastest, then y, then z);
 * params[i] points at the value of parameter i. */
typedef void (*nuvo_sim_entry)(void* const* params, const nuvo_sim_launch* launch,
                               uint64_t block_begin, uint64_t block_end);

typedef struct nuvo_sim_kernel_info {
  uint32_t abi_version;
  uint32_t param_count;
  nuvo_sim_entry entry;
  uint32_t param_size[NUVO_SIM_MAX_PARAMS];
  uint32_t param_align[NUVO_SIM_MAX_PARAMS];
} nuvo_sim_kernel_info;

#ifdef __cplusplus
}
#endif

#endif /* NUVO_KERNEL_ABI_H */
