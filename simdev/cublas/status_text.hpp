// Names and descriptions of the cuBLAS status codes (cuBLASLt reports the same codes and texts).
#pragma once

#include <cstdint>

namespace sim::blas_text {

struct StatusText {
  int32_t code;
  const char* name;
  const char* text;
};
inline constexpr StatusText kStatus[] = {
    {0, "CUBLAS_STATUS_SUCCESS", "success"},
    {1, "CUBLAS_STATUS_NOT_INITIALIZED", "the library was not initialized"},
    {3, "CUBLAS_STATUS_ALLOC_FAILED", "the resource allocation failed"},
    {7, "CUBLAS_STATUS_INVALID_VALUE",
     "an unsupported value or parameter was passed to the function"},
    {8, "CUBLAS_STATUS_ARCH_MISMATCH",
     "the function requires an architectural feature absent from the device"},
    {11, "CUBLAS_STATUS_MAPPING_ERROR", "an access to GPU memory space failed"},
    {13, "CUBLAS_STATUS_EXECUTION_FAILED", "the function failed to launch on the GPU"},
    {14, "CUBLAS_STATUS_INTERNAL_ERROR", "an internal operation failed"},
    {15, "CUBLAS_STATUS_NOT_SUPPORTED", "the requested functionality is not supported"},
    {16, "CUBLAS_STATUS_LICENSE_ERROR", "the license check failed"},
};
// What both calls give for a code outside the published set.
inline constexpr const char* kUnrecognized = "unrecognized status";

inline const char* status_name(int32_t s) {
  for (const auto& e : kStatus)
    if (e.code == s) return e.name;
  return kUnrecognized;
}
inline const char* status_text(int32_t s) {
  for (const auto& e : kStatus)
    if (e.code == s) return e.text;
  return kUnrecognized;
}

}  // namespace sim::blas_text
