// Types of the NVRTC C interface (libnvrtc 12), declared for the layer's own use.
// The status is passed as a 32-bit int; the program is an opaque handle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ombrix/cuda_types.hpp"

namespace ombrix::nvrtc::sys {

// nvrtcResult: 0 is success, 1..12 the failures.
using nvrtcResult = std::int32_t;
inline constexpr nvrtcResult NVRTC_SUCCESS = 0;
inline constexpr nvrtcResult NVRTC_ERROR_OUT_OF_MEMORY = 1;
inline constexpr nvrtcResult NVRTC_ERROR_PROGRAM_CREATION_FAILURE = 2;
inline constexpr nvrtcResult NVRTC_ERROR_INVALID_INPUT = 3;
inline constexpr nvrtcResult NVRTC_ERROR_INVALID_PROGRAM = 4;
inline constexpr nvrtcResult NVRTC_ERROR_INVALID_OPTION = 5;
inline constexpr nvrtcResult NVRTC_ERROR_COMPILATION = 6;
inline constexpr nvrtcResult NVRTC_ERROR_BUILTIN_OPERATION_FAILURE = 7;
inline constexpr nvrtcResult NVRTC_ERROR_NO_NAME_EXPRESSIONS_AFTER_COMPILATION = 8;
inline constexpr nvrtcResult NVRTC_ERROR_NO_LOWERED_NAMES_BEFORE_COMPILATION = 9;
inline constexpr nvrtcResult NVRTC_ERROR_NAME_EXPRESSION_NOT_VALID = 10;
inline constexpr nvrtcResult NVRTC_ERROR_INTERNAL_ERROR = 11;
inline constexpr nvrtcResult NVRTC_ERROR_TIME_FILE_WRITE_FAILED = 12;

// Enumerator names indexed by status, for error texts; the library's own
// nvrtcGetErrorString gives the same words.
inline constexpr const char* kResultNames[] = {
    "NVRTC_SUCCESS",
    "NVRTC_ERROR_OUT_OF_MEMORY",
    "NVRTC_ERROR_PROGRAM_CREATION_FAILURE",
    "NVRTC_ERROR_INVALID_INPUT",
    "NVRTC_ERROR_INVALID_PROGRAM",
    "NVRTC_ERROR_INVALID_OPTION",
    "NVRTC_ERROR_COMPILATION",
    "NVRTC_ERROR_BUILTIN_OPERATION_FAILURE",
    "NVRTC_ERROR_NO_NAME_EXPRESSIONS_AFTER_COMPILATION",
    "NVRTC_ERROR_NO_LOWERED_NAMES_BEFORE_COMPILATION",
    "NVRTC_ERROR_NAME_EXPRESSION_NOT_VALID",
    "NVRTC_ERROR_INTERNAL_ERROR",
    "NVRTC_ERROR_TIME_FILE_WRITE_FAILED",
};
static_assert(sizeof(kResultNames) / sizeof(kResultNames[0]) == NVRTC_ERROR_TIME_FILE_WRITE_FAILED + 1);

// The enumerator name of a status, or nullptr for a code outside the published set.
constexpr const char* result_name(nvrtcResult r) {
  return r >= 0 && r <= NVRTC_ERROR_TIME_FILE_WRITE_FAILED ? kResultNames[r] : nullptr;
}

// A compilation unit owned by the library.
struct _nvrtcProgram;
using nvrtcProgram = _nvrtcProgram*;

}  // namespace ombrix::nvrtc::sys
