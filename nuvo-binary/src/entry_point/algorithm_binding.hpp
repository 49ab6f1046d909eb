// The algorithm the boundary drives. Each plug-in variant links exactly one definition
// of these two functions (the product links vector_maximize's).
#pragma once

#include "nuvo/algorithm.hpp"

namespace nuvo::boundary {

nuvo_result solve_challenge(const nuvo_challenges::vector_search::Challenge* challenge,
                            SolutionCallback solution, const HyperParameters* hyperparameters,
                            Handle<CudaModule> module, Handle<CudaStream> stream,
                            const nuvo_device_properties* device_properties);
void help();

}  // namespace nuvo::boundary
