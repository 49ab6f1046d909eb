// Track: the parameters of a vector search challenge, and its "key=value,key=value" text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "nuvo_challenges/vector_search/error.hpp"

namespace nuvo_challenges::vector_search {

// Every vector has this many floats.
inline constexpr std::uint32_t kVectorDims = 250;
// The database holds this many vectors per query.
inline constexpr std::uint32_t kDatabaseVectorsPerQuery = 100;
// The largest track whose database buffer size (floats) still fits in 32 bits: sizes are
// formed as 32-bit products, so one query more would silently wrap them.
inline constexpr std::uint32_t kMaxNumQueries =
    0xFFFFFFFFu / (kVectorDims * kDatabaseVectorsPerQuery);
static_assert(kMaxNumQueries == 171798);

// The expectation a track reader states when it is not given a text value.
inline constexpr std::string_view kTrackExpectation =
    "a string of the form 'key=value,key=value'";

struct Track {
  std::uint32_t num_queries = 0;

  friend bool operator==(const Track&, const Track&) = default;
};

// Why `track` cannot be generated (zero queries, or sizes that would overflow 32 bits),
// or nothing when it can.
std::optional<Error> validate(const Track& track);

// Reads the text form. Grammar (spaces and tabs around keys and values are ignored):
//   track = pair *( "," pair )      pair = key "=" value      value = 1*DIGIT
// The only key is `num_queries`; it must be present exactly once; unknown keys are refused.
// Values are unsigned decimal numbers (no sign, no fraction, leading zeros allowed) and
// must pass validate().
Result<Track> parse_track(std::string_view text);

// Reads a track from a JSON value, which must be a string holding the text form.
Result<Track> read_track(const nlohmann::json& value);

// The canonical text form, e.g. "num_queries=10"; parse_track reads it back unchanged.
// A track that validate() refuses (and so the reader would) is not written:
// std::invalid_argument with validate()'s reason.
std::string to_string(const Track& track);

// The same form for any track, valid or not, for messages about it. Not for reading back.
std::string describe(const Track& track);

// Writes the track as a JSON string value holding its text form (refusing as to_string).
void to_json(nlohmann::json& out, const Track& track);

}  // namespace nuvo_challenges::vector_search
