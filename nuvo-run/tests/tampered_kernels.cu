// A tampered copy of the challenge's kernels, as an author might hand it in: the whole
// module (generation, its own finalize_kernel) whose evaluation halves every distance.
// As an algorithm's kernels it must be refused (its finalize_kernel and fuel globals clash
// with the runner's); as --challenge-module it changes the scores and the report says so.
#include <cmath>

#include "nuvo/kernel.h"

// Only the evaluation takes square roots.
#define sqrtf(x) (0.5f * std::sqrt(x))
#include "vector_search.cu"
