// Binding of the CUDA driver API: the function table, its one-time cell and one forwarding function
// per entry point, all expanded from the library's function list.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "ombrix/loader.hpp"
#include "ombrix/driver/sys/types.hpp"

namespace ombrix::driver::sys::loaded {

// File base names searched, in order.
inline constexpr std::string_view kBaseNames[] = {"cuda", "nvcuda"};

#define OMBRIX_BINDING_LIST "ombrix_lists/driver/functions.inc"
#define OMBRIX_BINDING_COUNT OMBRIX_DRIVER_FUNCTION_COUNT
#include "ombrix/binding.inc"
#undef OMBRIX_BINDING_COUNT
#undef OMBRIX_BINDING_LIST

}  // namespace ombrix::driver::sys::loaded
