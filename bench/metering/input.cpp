/*
 * Builds the texts that the JSON and expression workloads read. A fixed-seed xorshift generator
 * drives both builders, so a given size yields the same text on each call and the checksums of
 * separately run programs can be compared. Both append whole items until the requested length is
 * reached, so the result can run somewhat over it.
 */
#include <string>

#include "workloads.h"

namespace {
std::uint64_t next(std::uint64_t& x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}
}  // namespace

// An object holding an array of records with strings, numbers and flags.
std::string bench_json_input(std::size_t bytes) {
  std::string s = "{\"records\":[";
  std::uint64_t x = 88172645463325252ull;
  for (int i = 0; s.size() < bytes; ++i) {
    next(x);
    if (i) s += ',';
    s += "{\"id\":" + std::to_string(i) + ",\"name\":\"item-" + std::to_string(x % 100000) +
         "\",\"score\":" + std::to_string(static_cast<double>(x % 10000) / 7.0) +
         ",\"tags\":[\"a\",\"bb\",\"ccc\"],\"active\":" + ((x & 1) ? "true" : "false") +
         ",\"nested\":{\"k\":" + std::to_string(x % 977) + ",\"v\":null}}";
  }
  s += "],\"count\":1}";
  return s;
}

// Random expressions over + - * & with parentheses, unary minus and spaces.
std::string bench_calls_input(std::size_t bytes) {
  std::string s;
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  auto expr = [&](auto&& self, int depth) -> void {
    int terms = 1 + static_cast<int>(next(x) % 4);
    for (int t = 0; t < terms; ++t) {
      if (t) s += " +-*&"[1 + next(x) % 4];
      if (next(x) % 3 == 0) s += ' ';
      if (next(x) % 7 == 0) s += '-';
      // From depth 4 on only numbers are written, which bounds the recursion.
      if (depth < 4 && next(x) % 3 == 0) {
        s += '(';
        self(self, depth + 1);
        s += ')';
      } else {
        s += std::to_string(next(x) % 1000);
      }
    }
  };
  while (s.size() < bytes) {
    expr(expr, 0);
    s += ';';
  }
  return s;
}
