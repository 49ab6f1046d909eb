// Finding an NVIDIA library by file name, and the fault type of the whole GPU layer.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

// A condition no caller can handle (a missing library or symbol, a failed release, ...).
// It unwinds like any exception; only the plug-in's outermost guard catches it. The
// message is the complete, fixed text of the fault.
class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& message) : std::runtime_error(message) {}
  explicit Panic(const char* message) : std::runtime_error(message) {}
};

// Throws Panic(message). Out of line so that callers' fast paths stay small.
[[noreturn]] void panic(const std::string& message);

// The layer is built for CUDA 12.6 on a 64-bit platform; these texts form the file names.
inline constexpr std::string_view kPointerWidth = "64";
inline constexpr std::string_view kCudaMajor = "12";
inline constexpr std::string_view kCudaMinor = "6";
inline constexpr std::string_view kLibPrefix = "lib";
inline constexpr std::string_view kLibSuffix = ".so";

// The 13 file names under which the library with base name `lib_name` is searched, in
// search order ("libcuda.so", "libcuda64.so", ..., "libcuda.so.1" for "cuda").
std::vector<std::string> get_lib_name_candidates(std::string_view lib_name);

// Faults with the "unable to dynamically load" message naming `lib_name` and listing every
// file name that was tried.
[[noreturn]] void panic_no_lib_found(std::string_view lib_name,
                                     const std::vector<std::string>& candidates);

// The text of the fault above, without raising it.
std::string no_lib_found_message(std::string_view lib_name,
                                 const std::vector<std::string>& candidates);

}  // namespace ombrix
