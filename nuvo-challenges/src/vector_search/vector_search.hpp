// Everything of the vector search challenge that does not need the GPU layer.
#pragma once

#include "nuvo_challenges/vector_search/base64.hpp"
#include "nuvo_challenges/vector_search/challenge_fields.hpp"
#include "nuvo_challenges/vector_search/chacha.hpp"
#include "nuvo_challenges/vector_search/compression.hpp"
#include "nuvo_challenges/vector_search/error.hpp"
#include "nuvo_challenges/vector_search/instance.hpp"
#include "nuvo_challenges/vector_search/solution.hpp"
#include "nuvo_challenges/vector_search/track.hpp"
