/*
 * Parses, checks and writes the one-parameter text that describes a challenge. Reading goes from
 * parse_track to parse_pairs, which splits at commas, hands the digits to parse_count and ends
 * with validate; parse_track then wraps any error with the full input text. Writing runs the same
 * validate first, so reader and writer accept the same tracks. No state is shared between calls.
 */
#include "nuvo_challenges/vector_search/track.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace nuvo_challenges::vector_search {
namespace {

constexpr std::string_view kNumQueriesKey = "num_queries";

// Returns a view into the same characters, so the caller's text must outlive it. Line breaks are
// not blanks here: a trailing newline stays in the value and is refused as a non-digit.
std::string_view trim(std::string_view s) {
  const auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

// Parses an unsigned decimal value for `key`, refusing anything above `max`.
Result<std::uint32_t> parse_count(std::string_view key, std::string_view digits,
                                  std::uint32_t max) {
  if (digits.empty()) return make_error("value of " + quoted(key) + " is empty");
  std::uint64_t value = 0;
  bool too_large = false;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return make_error("value of " + quoted(key) +
                   " is not an unsigned decimal number: " + quoted(digits));
    }
    // Keep scanning after the limit is passed so that a later non-digit is still the
    // reported fault; clamping keeps the accumulator from overflowing.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // The value is at most max + 1 before each step, so ten times it plus 9 fits easily in 64
    // bits. Once clamped it exceeds max again at every further digit. The 64-bit 1 keeps max + 1
    // from wrapping when max is the largest 32-bit number.
    if (value > max) {
      too_large = true;
      value = max + std::uint64_t{1};
    }
  }
  if (too_large) {
    return make_error("value of " + quoted(key) + " is too large: " + std::string(digits) +
                 " (at most " + std::to_string(max) + ")");
  }
  return static_cast<std::uint32_t>(value);
}

Result<Track> parse_pairs(std::string_view text) {
  std::optional<std::uint32_t> num_queries;
  // Blank text skips the loop and is reported as a missing key rather than as an empty first pair.
  if (!trim(text).empty()) {
    std::size_t pair_number = 0;
    std::string_view rest = text;
    while (true) {
      ++pair_number;
      const std::size_t comma = rest.find(',');
      // Without a comma the length is npos, and substr then takes all the rest. After a trailing
      // comma, as in "num_queries=10,", the rest is empty and pair 2 is refused as empty.
      const std::string_view pair = rest.substr(0, comma);
      const std::size_t eq = pair.find('=');
      if (trim(pair).empty()) {
        return make_error("pair " + std::to_string(pair_number) + " is empty");
      }
      if (eq == std::string_view::npos) {
        return make_error("pair " + std::to_string(pair_number) + " (" + quoted(trim(pair)) +
                     ") has no '='");
      }
      const std::string_view key = trim(pair.substr(0, eq));
      // Only the first '=' splits the pair, so "num_queries=1=2" gives the value "1=2", which
      // parse_count refuses.
      const std::string_view value = trim(pair.substr(eq + 1));
      if (key.empty()) {
        return make_error("pair " + std::to_string(pair_number) + " has an empty key");
      }
      if (key != kNumQueriesKey) {
        return make_error("unknown key " + quoted(key) + " (the only key is " +
                     quoted(kNumQueriesKey) + ")");
      }
      if (num_queries) return make_error("key " + quoted(key) + " is given more than once");
      auto parsed = parse_count(key, value, kMaxNumQueries);
      if (!parsed) return std::move(parsed).take_error();
      num_queries = *parsed;
      // Must come before the next line: npos + 1 wraps to 0, so nothing would be removed and the
      // same pair would be read again and reported as a duplicate.
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (!num_queries) return make_error("missing key " + quoted(kNumQueriesKey));
  Track track{*num_queries};
  // Zero passes parse_count, which checks only the upper limit, and is refused here.
  if (auto problem = validate(track)) return std::move(*problem);
  return track;
}

}  // namespace

std::optional<Error> validate(const Track& track) {
  if (track.num_queries == 0) {
    // An instance without queries cannot be scored: its average distance is 0 / 0.
    return make_error("num_queries must be at least 1");
  }
  // At the limit, 171798 queries of 25000 floats each make 4294950000, just under 2^32; one query
  // more makes 4294975000. Parsed text was already held to this limit, so the test matters for
  // tracks built in code.
  if (track.num_queries > kMaxNumQueries) {
    return make_error("num_queries " + std::to_string(track.num_queries) +
                 " is too large (at most " + std::to_string(kMaxNumQueries) +
                 "): the instance's buffer sizes would not fit in 32 bits");
  }
  return std::nullopt;
}

Result<Track> parse_track(std::string_view text) {
  auto track = parse_pairs(text);
  if (!track) return make_error("invalid track " + quoted(text), std::move(track).take_error());
  return track;
}

Result<Track> read_track(const nlohmann::json& value) {
  if (!value.is_string()) {
    return make_error("invalid type: " + std::string(value.type_name()) + ", expected " +
                 std::string(kTrackExpectation));
  }
  return parse_track(value.get_ref<const std::string&>());
}

std::string describe(const Track& track) {
  return std::string(kNumQueriesKey) + "=" + std::to_string(track.num_queries);
}

std::string to_string(const Track& track) {
  // What is written must read back: a track the reader refuses is not written.
  if (auto problem = validate(track)) {
    throw std::invalid_argument("cannot write track " + describe(track) + ": " +
                                error_text(*problem));
  }
  return describe(track);
}

// An invalid track throws before the assignment, so out keeps its old value.
void to_json(nlohmann::json& out, const Track& track) { out = to_string(track); }

}  // namespace nuvo_challenges::vector_search
