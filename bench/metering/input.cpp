#include <string>

#include "workloads.h"

// About 1 MB: an object holding an array of records with strings, numbers and flags.
std::string bench_json_input() {
  std::string s = "{\"records\":[";
  std::uint64_t x = 88172645463325252ull;
  for (int i = 0; s.size() < (1u << 20); ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    if (i) s += ',';
    s += "{\"id\":" + std::to_string(i) + ",\"name\":\"item-" + std::to_string(x % 100000) +
         "\",\"score\":" + std::to_string(static_cast<double>(x % 10000) / 7.0) +
         ",\"tags\":[\"a\",\"bb\",\"ccc\"],\"active\":" + ((x & 1) ? "true" : "false") +
         ",\"nested\":{\"k\":" + std::to_string(x % 977) + ",\"v\":null}}";
  }
  s += "],\"count\":1}";
  return s;
}
