// Binding of cuRAND: the function table, its one-time cell and one forwarding function
// per entry point, all expanded from the library's function list.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "ombrix/loader.hpp"
#include "ombrix/curand/sys/types.hpp"

namespace ombrix::curand::sys::loaded {

// File base names searched, in order.
inline constexpr std::string_view kBaseNames[] = {"curand"};

#define OMBRIX_BINDING_LIST "ombrix_lists/curand/functions.inc"
#define OMBRIX_BINDING_COUNT OMBRIX_CURAND_FUNCTION_COUNT
#include "ombrix/binding.inc"
#undef OMBRIX_BINDING_COUNT
#undef OMBRIX_BINDING_LIST

}  // namespace ombrix::curand::sys::loaded
