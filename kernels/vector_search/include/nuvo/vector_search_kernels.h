/* Names shared by the vector search kernels and the hosts that load them. */
#ifndef NUVO_VECTOR_SEARCH_KERNELS_H
#define NUVO_VECTOR_SEARCH_KERNELS_H

/* Module global (unsigned 64-bit) holding the GPU fuel budget that finalize_kernel checks
 * the running fuel total against; ~0 (the default) never runs out. */
#define NUVO_GPU_FUEL_BUDGET_SYMBOL "nuvo_gpu_fuel_budget"
/* Module global (unsigned 64-bit): the running total of the fuel finalize_kernel was handed. */
#define NUVO_GPU_FUEL_TOTAL_SYMBOL "nuvo_gpu_fuel_total"
/* On the simulated device this environment variable, when set, overrides the global. */
#define NUVO_GPU_FUEL_BUDGET_ENV "NUVO_GPU_FUEL_BUDGET"

#endif
