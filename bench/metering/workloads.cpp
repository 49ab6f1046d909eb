/*
 * Runs four workloads that each reduce their work to one 64-bit checksum, by which two builds can
 * be compared. Sorting and hashing draw their data from a xorshift generator started by the seed.
 * The JSON one parses a text and folds the tree recursively; the last runs a recursive-descent
 * reader over expressions, passing one Reader by reference whose cursor only moves forward.
 */
#include "workloads.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <vector>

namespace {
std::uint64_t next(std::uint64_t& s) {
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return s;
}

// Object keys and strings count by their length, so {"a":5} gives 1 * 31 + 1 + 5 = 37.
std::uint64_t walk(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::object: {
      std::uint64_t h = 1;
      for (auto it = j.begin(); it != j.end(); ++it) h = h * 31 + it.key().size() + walk(*it);
      return h;
    }
    case nlohmann::json::value_t::array: {
      std::uint64_t h = 2;
      for (const auto& v : j) h = h * 17 + walk(v);
      return h;
    }
    case nlohmann::json::value_t::string: return j.get_ref<const std::string&>().size();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return j.get<std::uint64_t>();
    case nlohmann::json::value_t::number_float: return static_cast<std::uint64_t>(j.get<double>());
    case nlohmann::json::value_t::boolean: return j.get<bool>() ? 3 : 5;
    default: return 7;
  }
}

// The call-heavy reader: every step is its own out-of-line function, as in code written
// without regard to inlining (or across translation units).
#define NUVO_BENCH_CALL __attribute__((noinline))
struct Reader {
  const char* p;
  const char* end;
};
// End of text reads as -1, which is no digit, space or operator, so the reading loops stop there.
NUVO_BENCH_CALL int peek(const Reader& r) { return r.p < r.end ? *r.p : -1; }
NUVO_BENCH_CALL void advance(Reader& r) { ++r.p; }
NUVO_BENCH_CALL bool is_digit(int c) { return c >= '0' && c <= '9'; }
NUVO_BENCH_CALL bool accept(Reader& r, char c) {
  if (peek(r) != c) return false;
  advance(r);
  return true;
}
NUVO_BENCH_CALL void skip_spaces(Reader& r) {
  while (peek(r) == ' ') advance(r);
}
NUVO_BENCH_CALL std::int64_t number(Reader& r) {
  std::int64_t v = 0;
  while (is_digit(peek(r))) {
    v = v * 10 + (peek(r) - '0');
    advance(r);
  }
  return v;
}
std::int64_t expression(Reader& r);
NUVO_BENCH_CALL std::int64_t factor(Reader& r) {
  skip_spaces(r);
  if (accept(r, '-')) return -factor(r);
  if (accept(r, '(')) {
    std::int64_t v = expression(r);
    accept(r, ')');
    return v;
  }
  // With no digit here the result is 0 and the cursor stays put.
  return number(r);
}
NUVO_BENCH_CALL std::int64_t combine(char op, std::int64_t a, std::int64_t b) {
  switch (op) {
    // Unsigned arithmetic wraps on overflow, where signed would be undefined.
    case '+': return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
    case '-': return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
    case '*': return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
    default: return a & b;
  }
}
// Strictly left to right, without precedence: 2+3*4 gives (2 + 3) * 4 = 20.
NUVO_BENCH_CALL std::int64_t expression(Reader& r) {
  std::int64_t v = factor(r);
  for (;;) {
    skip_spaces(r);
    const int c = peek(r);
    if (c != '+' && c != '-' && c != '*' && c != '&') return v;
    advance(r);
    v = combine(static_cast<char>(c), v, factor(r));
  }
}
}  // namespace

extern "C" {

std::uint64_t bench_sort(std::uint64_t seed, std::size_t n) {
  std::vector<std::uint32_t> v(n);
  for (auto& x : v) x = static_cast<std::uint32_t>(next(seed));
  std::sort(v.begin(), v.end());
  // Two fixed positions of the sorted data stand for the result; n must be at least 1.
  return v[v.size() / 2] ^ v[v.size() / 3];
}

std::uint64_t bench_hash_map(std::uint64_t seed, std::size_t ops) {
  std::unordered_map<std::uint64_t, std::uint64_t> m;
  std::uint64_t acc = 0;
  // For 1,000,000 operations: 600,000 inserts over 200,000 keys, then 400,000 lookups in a range
  // twice as wide, so about half of them miss. A nonzero ops must be at least 5, or the remainder
  // is taken by 0.
  const std::size_t inserts = ops * 3 / 5, keys = ops / 5;
  for (std::size_t i = 0; i < inserts; ++i) m[next(seed) % keys] += i;
  for (std::size_t i = inserts; i < ops; ++i) {
    auto it = m.find(next(seed) % (2 * keys));
    if (it != m.end()) acc += it->second;
  }
  return acc + m.size();
}

std::uint64_t bench_json(const std::string& text) { return walk(nlohmann::json::parse(text)); }

std::uint64_t bench_calls(const std::string& text) {
  Reader r{text.data(), text.data() + text.size()};
  std::uint64_t h = 0;
  while (r.p < r.end) {
    // The text "1+2;3" gives 3, then 3 * 31 + 3 = 96.
    h = h * 31 + static_cast<std::uint64_t>(expression(r));
    if (!accept(r, ';')) advance(r);  // never stuck on unexpected text
  }
  return h;
}

}  // extern "C"
