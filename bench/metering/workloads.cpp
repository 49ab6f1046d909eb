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
}  // namespace

extern "C" {

std::uint64_t bench_sort(std::uint64_t seed) {
  std::vector<std::uint32_t> v(3'000'000);
  for (auto& x : v) x = static_cast<std::uint32_t>(next(seed));
  std::sort(v.begin(), v.end());
  return v[v.size() / 2] ^ v[12345];
}

std::uint64_t bench_hash_map(std::uint64_t seed) {
  std::unordered_map<std::uint64_t, std::uint64_t> m;
  std::uint64_t acc = 0;
  for (int i = 0; i < 600'000; ++i) m[next(seed) % 200'000] += static_cast<std::uint64_t>(i);
  for (int i = 0; i < 400'000; ++i) {
    auto it = m.find(next(seed) % 400'000);
    if (it != m.end()) acc += it->second;
  }
  return acc + m.size();
}

std::uint64_t bench_json(const std::string& text) { return walk(nlohmann::json::parse(text)); }

}  // extern "C"
