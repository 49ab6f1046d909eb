// The parts of the metering runtime that the boundary calls by hand: the metered
// release (for the host's text buffer, which was never allocated by metered code).
#pragma once

#include <cstddef>

#if __has_include("metering/metering.h")
#include "metering/metering.h"
#else
extern "C" void __nuvo_release(void* p, std::size_t size, std::size_t align);
#endif
