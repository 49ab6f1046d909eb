/*
 * Wraps the raw NVRTC calls so that each returned status passes through check() and a failure
 * comes back as an error value; both output reads share one size-then-fetch helper.
 */
#include "ombrix/nvrtc/result/result.hpp"

#include <cstddef>

namespace ombrix::nvrtc::result {

namespace fwd = sys::loaded;

std::string NvrtcError::to_string() const {
  const char* name = sys::result_name(status());
  // Status 6 gives "NvrtcError(NVRTC_ERROR_COMPILATION)"; 99 has no name and gives
  // "NvrtcError(99)".
  return std::string("NvrtcError(") + (name ? std::string(name) : std::to_string(status())) + ")";
}

NvrtcResult<nvrtcProgram> create_program(const char* source, const char* name) {
  nvrtcProgram program = nullptr;
  if (auto r = check(fwd::nvrtcCreateProgram(&program, source, name, 0, nullptr, nullptr)); !r)
    return Err{r.error()};
  return program;
}

NvrtcResult<void> destroy_program(nvrtcProgram* program) {
  return check(fwd::nvrtcDestroyProgram(program));
}

namespace {
// Asks the size, then fetches into a zero-filled buffer of exactly that size.
template <class SizeFn, class FetchFn>
NvrtcResult<std::vector<char>> read_sized(nvrtcProgram program, SizeFn size_fn, FetchFn fetch_fn) {
  std::size_t size = 0;
  if (auto r = check(size_fn(program, &size)); !r) return Err{r.error()};
  std::vector<char> bytes(size, '\0');
  // The fetch is given no length, so the buffer must already have the size reported for this same
  // program just before.
  if (auto r = check(fetch_fn(program, bytes.data())); !r) return Err{r.error()};
  return bytes;
}
}  // namespace

NvrtcResult<std::vector<char>> get_ptx(nvrtcProgram program) {
  return read_sized(program, fwd::nvrtcGetPTXSize, fwd::nvrtcGetPTX);
}

NvrtcResult<std::vector<char>> get_program_log(nvrtcProgram program) {
  return read_sized(program, fwd::nvrtcGetProgramLogSize, fwd::nvrtcGetProgramLog);
}

}  // namespace ombrix::nvrtc::result
