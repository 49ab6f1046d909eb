// Binding of the CUDA runtime API: the function table, its one-time cell and one forwarding function
// per entry point, all expanded from the library's function list.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "ombrix/loader.hpp"
#include "ombrix/runtime/sys/types.hpp"

namespace ombrix::runtime::sys::loaded {

// File base names searched, in order.
inline constexpr std::string_view kBaseNames[] = {"cudart"};

#define OMBRIX_BINDING_LIST "ombrix_lists/runtime/functions.inc"
#define OMBRIX_BINDING_COUNT OMBRIX_RUNTIME_FUNCTION_COUNT
#include "ombrix/binding.inc"
#undef OMBRIX_BINDING_COUNT
#undef OMBRIX_BINDING_LIST

}  // namespace ombrix::runtime::sys::loaded
