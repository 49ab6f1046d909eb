// The compression layer of the solution text: zlib streams (deflate with the zlib header
// and Adler-32 check).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "nuvo_challenges/vector_search/error.hpp"

namespace nuvo_challenges::vector_search::compression {

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> bytes);

// Decompresses one complete zlib stream that must fill `compressed` exactly (trailing bytes
// are refused). Output beyond `max_output` bytes is refused before it is produced, so a
// small hostile text cannot make the reader allocate without bound.
Result<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> compressed,
                                             std::size_t max_output);

}  // namespace nuvo_challenges::vector_search::compression
