// vector_maximize: the retired algorithm of the vector_search challenge. Its solver
// refuses to run and its help has nothing to say; it is kept so hosts that still name
// it get a clear answer instead of a missing symbol.
#pragma once

#include "nuvo/algorithm.hpp"

namespace nuvo_algorithms::vector_search::vector_maximize {

inline constexpr const char* kIncompatible = "This algorithm is no longer compatible.";
inline constexpr const char* kHelpText = "No help information available.";

// Always fails with kIncompatible. Gives up the stream reference and then the module
// reference on every path (the error's allocation can fault, too).
nuvo_result solve_challenge(const nuvo_challenges::vector_search::Challenge* challenge,
                            nuvo::SolutionCallback solution,
                            const nuvo::HyperParameters* hyperparameters,
                            nuvo::Handle<nuvo::CudaModule> module,
                            nuvo::Handle<nuvo::CudaStream> stream,
                            const nuvo_device_properties* device_properties);

// Writes kHelpText and a line feed to standard output; a failed write is a fault.
void help();

}  // namespace nuvo_algorithms::vector_search::vector_maximize
