// NVRTC statuses as results, and the reads of the compiler's sized outputs (PTX, log).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "ombrix/nvrtc/sys/sys.hpp"
#include "ombrix/result.hpp"
#include "ombrix/status_error.hpp"

namespace ombrix::nvrtc::result {

using sys::nvrtcProgram;
using sys::nvrtcResult;

class NvrtcError : public StatusError<NvrtcError, nvrtcResult> {
 public:
  using StatusError::StatusError;
  // "NvrtcError(NVRTC_ERROR_...)"; a code the library never returns shows as its number.
  std::string to_string() const;
};

template <class T>
using NvrtcResult = Result<T, NvrtcError>;

inline NvrtcResult<void> check(nvrtcResult status) {
  if (status == sys::NVRTC_SUCCESS) return {};
  return Err{NvrtcError(status)};
}

// A program from NUL-terminated source text and an optional NUL-terminated name (null for
// none), with no headers. NVRTC copies both texts.
NvrtcResult<nvrtcProgram> create_program(const char* source, const char* name);
// Destroys the program; NVRTC sets *program to null.
NvrtcResult<void> destroy_program(nvrtcProgram* program);
// The PTX, exactly as many bytes as NVRTC reports (its terminating NUL included).
NvrtcResult<std::vector<char>> get_ptx(nvrtcProgram program);
// The compiler's log, exactly as many bytes as NVRTC reports (its terminating NUL included).
NvrtcResult<std::vector<char>> get_program_log(nvrtcProgram program);

}  // namespace ombrix::nvrtc::result
