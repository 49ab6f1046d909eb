// Reference answers for an instance whose vectors were read back to the host: the exact
// nearest neighbour of every query and a uniformly random answer, so a report can show
// what a good and a blind answer score.
//
// The exact answer is fast: the query-row dot products come from a multithreaded BLAS
// sgemm (OpenBLAS, where the build found it), the best few rows per query by
// |q|^2 + |x|^2 - 2 q.x are re-ranked by the distance summed in dimension order (the sum
// the evaluation makes), and a query whose list cannot rule out an outside row, given the
// bounded rounding of the product form, is scanned exactly. So the answer is the brute
// force's, index for index.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace nuvo_run {

// Threads the reference uses when it is given none: `setting` (the simulated device's
// SIMDEV_THREADS, read the way the device reads it: a leading count from 1 to 4095) when it
// holds one, else `hardware` (at least 1). Several runners at once on one machine are
// then held to what each was given, the device's threads and the reference's alike.
unsigned reference_threads(const char* setting, unsigned hardware);
// The same for this process: SIMDEV_THREADS and the hardware thread count.
unsigned reference_threads();

// The BLAS library's thread count as it stands (0 when the reference has no BLAS, or the
// library cannot tell).
int blas_threads();

// Called with the fraction done (0 to 1), from the calling thread, between blocks.
using ReferenceProgress = std::function<void(double)>;

// For each of the `num_queries` queries (rows of `dims` floats), the index of the database
// row at the least Euclidean distance (the lowest index among equals), distances being
// squares summed in dimension order in single precision. `threads` 0 is
// reference_threads(); the BLAS library is set to the same count. The answer does not
// depend on it.
std::vector<std::uint64_t> exact_nearest(std::span<const float> database,
                                         std::span<const float> queries, std::uint32_t dims,
                                         unsigned threads = 0,
                                         const ReferenceProgress& progress = {});

// The same answer by comparing every query with every row (for checks; `threads` as above).
std::vector<std::uint64_t> brute_force_nearest(std::span<const float> database,
                                               std::span<const float> queries,
                                               std::uint32_t dims, unsigned threads = 0);

// What an exact reference costs, estimated before it starts: host memory for the vectors
// read back and the work buffers, and seconds at a conservative product rate.
struct ReferenceCost {
  std::uint64_t host_bytes = 0;
  double seconds = 0;
  bool uses_blas = false;
};
ReferenceCost estimate_reference(std::uint64_t num_queries, std::uint64_t database_size,
                                 std::uint32_t dims);
// A warning to print before a reference that will take long or need much memory, or an
// empty text.
std::string reference_warning(const ReferenceCost& cost);

// `num_queries` indexes below `database_size`, a pure function of `key`.
std::vector<std::uint64_t> random_answer(std::uint64_t key, std::uint32_t num_queries,
                                         std::uint32_t database_size);

}  // namespace nuvo_run
