// Base64 with the standard alphabet (A-Z a-z 0-9 + /) and '=' padding.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nuvo_challenges/vector_search/error.hpp"

namespace nuvo_challenges::vector_search::base64 {

std::string encode(std::span<const std::uint8_t> bytes);

// Strict decoding, so that every byte string has exactly one accepted text: the length
// must be a multiple of 4, padding only at the end (at most two '='), no white space or
// other characters, and the bits that padding leaves over must be zero.
Result<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace nuvo_challenges::vector_search::base64
