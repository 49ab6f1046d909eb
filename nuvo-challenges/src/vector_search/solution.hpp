// Solution: one database index per query, with its three-layer text form, and
// SolutionData, the record form of a solution's body.
//
// Text form, outermost layer first:
//   base64 (standard alphabet, '=' padding)
//   of a zlib stream
//   of the binary body: u64 count, then `count` u64 indexes, all little-endian.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "nuvo_challenges/vector_search/error.hpp"
#include "nuvo_challenges/vector_search/track.hpp"

namespace nuvo_challenges::vector_search {

// The expectation a solution reader states when it is not given a text value.
inline constexpr std::string_view kSolutionExpectation =
    "a base64-encoded, compressed, binary-serialised solution";
// The expectation the SolutionData reader states when it is not given a record.
inline constexpr std::string_view kSolutionDataExpectation = "struct SolutionData";
// The expectation a record reader states for a key that is not a field name. A JSON
// object's keys are always text, so reading SolutionData from JSON never gives it; it is
// kept so that every reader of this record states the same expectation.
inline constexpr std::string_view kFieldIdentifierExpectation = "field identifier";

struct Solution {
  // For query i, the index of the database vector chosen for it.
  std::vector<std::uint64_t> indexes;

  friend bool operator==(const Solution&, const Solution&) = default;
};

// The solution body as a record with named fields; its one field is `indexes`.
struct SolutionData {
  std::vector<std::uint64_t> indexes;

  friend bool operator==(const SolutionData&, const SolutionData&) = default;
};

SolutionData to_data(const Solution& solution);
Solution from_data(SolutionData data);

// The binary body layer.
std::vector<std::uint8_t> encode_binary(const SolutionData& data);
Result<SolutionData> decode_binary(std::span<const std::uint8_t> bytes);

// The whole text form. encode_solution writes any solution; decode_solution reads back
// every written solution of at most `max_indexes` indexes (by default the most any track
// has queries), naming the layer that fails. Inflating stops as soon as the body passes the
// size such a solution takes (8 + 8 * max_indexes bytes), so a small text that inflates
// to gigabytes costs no more than one largest solution before it is refused.
std::string encode_solution(const Solution& solution);
Result<Solution> decode_solution(std::string_view text, std::size_t max_indexes = kMaxNumQueries);

// Reads a solution from a JSON value, which must be a string holding the text form, of at
// most `max_indexes` indexes.
Result<Solution> read_solution(const nlohmann::json& value,
                               std::size_t max_indexes = kMaxNumQueries);
// Writes the solution as a JSON string value holding its text form.
void to_json(nlohmann::json& out, const Solution& solution);

// Reads SolutionData from a record: a JSON object keyed by field name. Any other JSON
// value is refused with the "struct SolutionData" expectation. Unknown and missing fields
// are refused, as is any index that is not an unsigned 64-bit integer.
Result<SolutionData> read_solution_data(const nlohmann::json& value);
// Writes {"indexes": [...]}.
void to_json(nlohmann::json& out, const SolutionData& data);

}  // namespace nuvo_challenges::vector_search
