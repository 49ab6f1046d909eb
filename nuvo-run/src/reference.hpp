// Reference answers for an instance whose vectors were read back to the host: the exact
// nearest neighbour of every query (a brute force over the database on every core) and
// a uniformly random answer, so a report can show what a good and a blind answer score.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace nuvo_run {

// For each of the `num_queries` queries (rows of `dims` floats), the index of the database
// row at the least Euclidean distance (the lowest index among equals).
std::vector<std::uint64_t> exact_nearest(std::span<const float> database,
                                         std::span<const float> queries, std::uint32_t dims,
                                         unsigned threads = 0);

// `num_queries` indexes below `database_size`, a pure function of `key`.
std::vector<std::uint64_t> random_answer(std::uint64_t key, std::uint32_t num_queries,
                                         std::uint32_t database_size);

}  // namespace nuvo_run
