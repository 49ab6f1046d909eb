// cluster_search: an approximate nearest neighbour per query by an inverted file.
//
// k-means on the GPU over a sample of the database (sample and first centroids drawn with
// the keyed hash of the instance seed, so a run is reproducible), every database vector
// filed under its nearest centroid, then per query the `probes` nearest centroids and an
// exact scan of their lists. The generated instances are tight clusters far apart, so the
// true neighbour is nearly always in the query's own cluster's list.
#pragma once

#include "nuvo/algorithm.hpp"

namespace nuvo_algorithms::vector_search::cluster_search {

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

}  // namespace nuvo_algorithms::vector_search::cluster_search
