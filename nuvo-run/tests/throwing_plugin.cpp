// A plug-in for the runner's tests whose entry_point and help let a C++ exception escape
// (a plain C++ plug-in without the kit's boundary), so that the runner's attribution of it
// to the plug-in can be checked. It exports what the runner resolves.
#include <cstdint>
#include <stdexcept>
#include "plain_plugin.hpp"

#define EXPORT NUVO_TEST_EXPORT

NUVO_TEST_METERING_COUNTERS
NUVO_TEST_LAYER_COUNTERS

EXPORT void help() { throw std::logic_error("throwing plug-in: thrown out of help"); }

EXPORT std::uintptr_t entry_point(const void*, void*, const void*, void*, void*, void*, const void*) {
  __fuel_remaining -= 7;
  throw std::runtime_error("throwing plug-in: thrown out of entry_point");
}
