// Typed reading of the hyperparameters map, with defaults and errors that name the key.
//
//   nuvo::HyperparameterReader params(hyperparameters);          // null map: all defaults
//   const auto probes = NUVO_TRY(params.positive_integer("probes", 8));
//   const auto scale  = NUVO_TRY(params.number("scale", 1.0, 0.0, 10.0));
//   const bool exact  = NUVO_TRY(params.boolean("exact", false));
//   NUVO_TRY(params.refuse_unknown({"probes", "scale", "exact"}));
//
// An absent key (or an absent map) gives the default. A present key whose value does not
// fit is an error value, e.g. `"probes" must be a positive integer, got -1`: a bad setting
// is the caller's mistake, reported as the algorithm's error, not a fault. JSON null is a
// value like any other (it is refused where a number is wanted).
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>

#include "nuvo/algorithm.hpp"
#include "nuvo/try.hpp"

namespace nuvo {

class HyperparameterReader {
 public:
  explicit HyperparameterReader(const HyperParameters* map) noexcept : map_(map) {}

  bool has(std::string_view key) const { return find(key) != nullptr; }
  // The raw value, or null when absent.
  const Json* find(std::string_view key) const {
    if (!map_) return nullptr;
    auto it = map_->find(std::string(key));
    return it == map_->end() ? nullptr : &it->second;
  }

  // An integer in [min, max]. Numbers written with a fraction part of zero (8.0) count as
  // integers; others (8.5), strings, booleans and null do not.
  Result<std::int64_t> integer(std::string_view key, std::int64_t fallback,
                               std::int64_t min = std::numeric_limits<std::int64_t>::min(),
                               std::int64_t max = std::numeric_limits<std::int64_t>::max()) const {
    const Json* v = find(key);
    if (!v) return fallback;
    std::int64_t n = 0;
    if (!as_integer(*v, &n) || n < min || n > max) return refuse(key, integer_range(min, max), *v);
    return n;
  }
  // An integer of at least 1 (and at most max).
  Result<std::int64_t> positive_integer(std::string_view key, std::int64_t fallback,
                                        std::int64_t max = std::numeric_limits<std::int64_t>::max()) const {
    const Json* v = find(key);
    if (!v) return fallback;
    std::int64_t n = 0;
    if (!as_integer(*v, &n) || n < 1 || n > max) {
      return refuse(key, max == std::numeric_limits<std::int64_t>::max()
                             ? std::string("a positive integer")
                             : integer_range(1, max),
                    *v);
    }
    return n;
  }
  // A finite number in [min, max] (integers are numbers too).
  Result<double> number(std::string_view key, double fallback,
                        double min = -std::numeric_limits<double>::max(),
                        double max = std::numeric_limits<double>::max()) const {
    const Json* v = find(key);
    if (!v) return fallback;
    if (!v->is_number()) return refuse(key, number_range(min, max), *v);
    const double d = v->get<double>();
    if (!std::isfinite(d) || d < min || d > max) return refuse(key, number_range(min, max), *v);
    return d;
  }
  Result<bool> boolean(std::string_view key, bool fallback) const {
    const Json* v = find(key);
    if (!v) return fallback;
    if (!v->is_boolean()) return refuse(key, "true or false", *v);
    return v->get<bool>();
  }
  Result<std::string> string(std::string_view key, std::string fallback) const {
    const Json* v = find(key);
    if (!v) return fallback;
    if (!v->is_string()) return refuse(key, "a string", *v);
    return v->get<std::string>();
  }

  // Refuses keys outside `known` (a misspelt key would otherwise be silently ignored).
  Error refuse_unknown(std::initializer_list<std::string_view> known) const {
    if (!map_) return Error();
    for (const auto& [key, value] : *map_) {
      bool listed = false;
      for (std::string_view k : known) listed = listed || k == key;
      if (!listed) {
        std::string names;
        for (std::string_view k : known) names += (names.empty() ? "" : ", ") + quoted(k);
        return Error::make("unknown hyperparameter " + quoted(key) +
                           (names.empty() ? std::string(" (this algorithm takes none)")
                                          : " (known: " + names + ")"));
      }
    }
    return Error();
  }

 private:
  // Long values are cut: the message must stay readable whatever the caller sent.
  static constexpr std::size_t kShownBytes = 64;

  static std::string quoted(std::string_view s) {
    return Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  static std::string shown(const Json& v) {
    std::string text = v.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (text.size() > kShownBytes) text = text.substr(0, kShownBytes) + "...";
    return text;
  }
  static Error refuse(std::string_view key, std::string_view wanted, const Json& got) {
    return Error::make(quoted(key) + " must be " + std::string(wanted) + ", got " + shown(got));
  }
  static std::string integer_range(std::int64_t min, std::int64_t max) {
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    if (min == lo && max == hi) return "an integer";
    if (max == hi) return "an integer of at least " + std::to_string(min);
    if (min == lo) return "an integer of at most " + std::to_string(max);
    return "an integer from " + std::to_string(min) + " to " + std::to_string(max);
  }
  static std::string number_range(double min, double max) {
    constexpr double hi = std::numeric_limits<double>::max();
    auto text = [](double d) { return Json(d).dump(); };
    if (min == -hi && max == hi) return "a finite number";
    if (max == hi) return "a number of at least " + text(min);
    if (min == -hi) return "a number of at most " + text(max);
    return "a number from " + text(min) + " to " + text(max);
  }
  static bool as_integer(const Json& v, std::int64_t* out) {
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
      *out = static_cast<std::int64_t>(u);
      return true;
    }
    if (v.is_number_integer()) {
      *out = v.get<std::int64_t>();
      return true;
    }
    if (v.is_number_float()) {
      const double d = v.get<double>();
      // Exactly representable integers only: beyond 2^53 a double no longer tells them apart.
      constexpr double kExact = 9007199254740992.0;
      if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > kExact) return false;
      *out = static_cast<std::int64_t>(d);
      return true;
    }
    return false;
  }

  const HyperParameters* map_;
};

}  // namespace nuvo
