// exhaustive_search: the exact nearest neighbour of every query, on the GPU.
//
// Per batch of queries: squared norms by kernel, every query-row dot product by cuBLAS
// (cublasSgemm_v2, so the layer charges it as GPU fuel), the best few rows per query by
// the product form qn + rn - 2 q.r, then those few re-ranked by the distance summed in
// dimension order, which is what the evaluation sums. A query whose re-ranking cannot
// rule out a row outside its list (the product form's rounding is bounded, and the bound
// is checked) is scanned exactly over the whole database, so the answer is exact.
#pragma once

#include "nuvo/algorithm.hpp"

namespace nuvo_algorithms::vector_search::exhaustive_search {

extern const char* const kHelpText;

// Gives up the stream reference and then the module reference on every path.
nuvo_result solve_challenge(const nuvo_challenges::vector_search::Challenge* challenge,
                            nuvo::SolutionCallback solution,
                            const nuvo::HyperParameters* hyperparameters,
                            nuvo::Handle<nuvo::CudaModule> module,
                            nuvo::Handle<nuvo::CudaStream> stream,
                            const nuvo_device_properties* device_properties);

// Writes kHelpText to standard output; a failed write is a fault.
void help();

}  // namespace nuvo_algorithms::vector_search::exhaustive_search
