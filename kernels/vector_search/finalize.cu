// The runner's trusted finalize object: only the GPU fuel check. The runner links it first
// into the module it hands an algorithm, so an algorithm's kernels cannot bring their own
// finalize_kernel (a second definition is a link error).
#include "nuvo/kernel.h"
#include "nuvo/vector_search_kernels.h"
#if !defined(__CUDACC__)
#include <atomic>
#endif

#include "finalize.cuh"
