// A plug-in for the runner's tests that dies by a signal inside entry_point, after moving
// its counters, so that the runner's report of a crashed call can be checked. It exports
// what the runner resolves: entry_point and the nine counters.
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>

extern "C" {
__attribute__((visibility("default"))) std::int64_t __fuel_remaining = 10000;
__attribute__((visibility("default"))) std::uint64_t __runtime_signature = 0;
__attribute__((visibility("default"))) std::int64_t __curr_memory_usage = 0;
__attribute__((visibility("default"))) std::int64_t __max_memory_usage = 0;
__attribute__((visibility("default"))) std::uint64_t __total_memory_usage = 0;
__attribute__((visibility("default"))) std::uint64_t __ombrix_fuel_used = 0;
__attribute__((visibility("default"))) std::uint64_t __ombrix_runtime_signature = 0;
__attribute__((visibility("default"))) std::uint64_t __ombrix_device_memory_used = 0;
__attribute__((visibility("default"))) std::uint64_t __ombrix_host_memory_used = 0;

__attribute__((visibility("default"))) std::uintptr_t entry_point(const void*, void*, const void*,
                                                                  void*, void*, void*,
                                                                  const void*) {
  __fuel_remaining -= 123;
  __runtime_signature = 0x5151;
  // No core file: the test only wants the signal.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  raise(SIGSEGV);
  return 0;
}
}
