// Binding of NVRTC: the function table, its one-time cell and one forwarding function
// per entry point, all expanded from the library's function list.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "ombrix/loader.hpp"
#include "ombrix/nvrtc/sys/types.hpp"

namespace ombrix::nvrtc::sys::loaded {

// File base names searched, in order.
inline constexpr std::string_view kBaseNames[] = {"nvrtc"};

#define OMBRIX_BINDING_LIST "ombrix_lists/nvrtc/functions.inc"
#define OMBRIX_BINDING_COUNT OMBRIX_NVRTC_FUNCTION_COUNT
#include "ombrix/binding.inc"
#undef OMBRIX_BINDING_COUNT
#undef OMBRIX_BINDING_LIST

}  // namespace ombrix::nvrtc::sys::loaded
