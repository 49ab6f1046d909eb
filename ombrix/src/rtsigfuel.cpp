#include "ombrix/rtsigfuel.hpp"

// Zero-initialised data (.bss): the accounts start at 0 when the library is loaded and no
// code of ours runs to set them up.
extern "C" {
__attribute__((visibility("default"), used)) std::uint64_t __ombrix_fuel_used;
__attribute__((visibility("default"), used)) std::uint64_t __ombrix_runtime_signature;
__attribute__((visibility("default"), used)) std::uint64_t __ombrix_device_memory_used;
__attribute__((visibility("default"), used)) std::uint64_t __ombrix_host_memory_used;
}
