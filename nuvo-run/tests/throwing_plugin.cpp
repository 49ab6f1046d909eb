// A plug-in for the runner's tests whose entry_point and help let a C++ exception escape
// (a plain C++ plug-in without the kit's boundary), so that the runner's attribution of it
// to the plug-in can be checked. It exports what the runner resolves.
#include <cstdint>
#include <stdexcept>

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT std::int64_t __fuel_remaining = 10000;
EXPORT std::uint64_t __runtime_signature = 0;
EXPORT std::int64_t __curr_memory_usage = 0;
EXPORT std::int64_t __max_memory_usage = 0;
EXPORT std::uint64_t __total_memory_usage = 0;
EXPORT std::uint64_t __ombrix_fuel_used = 0;
EXPORT std::uint64_t __ombrix_runtime_signature = 0;
EXPORT std::uint64_t __ombrix_device_memory_used = 0;
EXPORT std::uint64_t __ombrix_host_memory_used = 0;

EXPORT void help() { throw std::logic_error("throwing plug-in: thrown out of help"); }

EXPORT std::uintptr_t entry_point(const void*, void*, const void*, void*, void*, void*, const void*) {
  __fuel_remaining -= 7;
  throw std::runtime_error("throwing plug-in: thrown out of entry_point");
}
