// Reading the host's hyperparameters text into the ordered map handed to algorithms.
#pragma once

#include <optional>

#include "nuvo/algorithm.hpp"
#include "nuvo/plugin.h"

namespace nuvo::boundary {

// Deepest nesting of objects and arrays accepted; the outer object is level 1.
inline constexpr int kMaxDepth = 127;

// Reads `record` (which must not be the absent record) as one JSON object and releases
// the text buffer, on success and on failure alike, after the reader's own storage.
// A malformed text is a Fault whose message gives the reader's description and the
// position (line, column, byte offset).
HyperParameters read_hyperparameters(const nuvo_text& record);

// Gives up the host's text buffer through the metered release (size = capacity,
// alignment 1). A capacity of 0 means there is no buffer.
void release_text_buffer(const nuvo_text& record) noexcept;

}  // namespace nuvo::boundary
