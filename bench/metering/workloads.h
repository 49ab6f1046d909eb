// CPU-bound workloads timed and counted plain and metered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
std::uint64_t bench_sort(std::uint64_t seed, std::size_t n);        // std::sort of n ints
std::uint64_t bench_hash_map(std::uint64_t seed, std::size_t ops);  // unordered_map operations
std::uint64_t bench_json(const std::string& text);                  // parse JSON, walk it
// Evaluates ';'-separated integer expressions with a recursive-descent reader made of
// many small functions that are kept out of line: a return (and a commit) every few
// instructions.
std::uint64_t bench_calls(const std::string& text);
}

// The inputs (built by plain code, outside the measured region), about `bytes` long.
std::string bench_json_input(std::size_t bytes);
std::string bench_calls_input(std::size_t bytes);
