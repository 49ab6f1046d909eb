// CPU-bound workloads timed plain and metered.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
std::uint64_t bench_sort(std::uint64_t seed);     // std::sort of 3 million ints
std::uint64_t bench_hash_map(std::uint64_t seed); // 1 million unordered_map operations
std::uint64_t bench_json(const std::string& text);  // parse ~1 MB of JSON, walk it
}

// The JSON input (built by plain code, outside the timed region).
std::string bench_json_input();
