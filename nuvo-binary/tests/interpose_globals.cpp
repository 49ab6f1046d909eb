// The test program defines counters with the plug-in's names, exported from the
// executable: the plug-in must keep using its own.
#include <cstdint>

extern "C" {
__attribute__((visibility("default"))) std::int64_t __curr_memory_usage = 424242;
__attribute__((visibility("default"))) std::int64_t __fuel_remaining = 31337;
}
