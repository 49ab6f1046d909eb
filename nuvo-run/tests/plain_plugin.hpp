// What the runner's test plug-ins share. They are plain C++ shared objects built without the
// kit, as an outsider would build one: they export the counters the runner resolves
// themselves, and read the few keys of their hyperparameters text by hand.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#define NUVO_TEST_EXPORT extern "C" __attribute__((visibility("default")))

// The metering runtime's five counters.
#define NUVO_TEST_METERING_COUNTERS                        \
  NUVO_TEST_EXPORT std::int64_t __fuel_remaining = 10000;  \
  NUVO_TEST_EXPORT std::uint64_t __runtime_signature = 0;  \
  NUVO_TEST_EXPORT std::int64_t __curr_memory_usage = 0;   \
  NUVO_TEST_EXPORT std::int64_t __max_memory_usage = 0;    \
  NUVO_TEST_EXPORT std::uint64_t __total_memory_usage = 0;

// The GPU layer's four, for a plug-in that does not link the layer (which brings its own).
#define NUVO_TEST_LAYER_COUNTERS                                  \
  NUVO_TEST_EXPORT std::uint64_t __ombrix_fuel_used = 0;          \
  NUVO_TEST_EXPORT std::uint64_t __ombrix_runtime_signature = 0;  \
  NUVO_TEST_EXPORT std::uint64_t __ombrix_device_memory_used = 0; \
  NUVO_TEST_EXPORT std::uint64_t __ombrix_host_memory_used = 0;

namespace nuvo_run_test {

// The text of "key":"..." in a flat hyperparameters object; `fallback` when the key is absent.
inline std::string text_value(const std::string& h, const char* key, const std::string& fallback = {}) {
  const std::string k = std::string("\"") + key + "\":\"";
  const auto at = h.find(k);
  if (at == std::string::npos) return fallback;
  const auto start = at + k.size();
  return h.substr(start, h.find('"', start) - start);
}

// The unsigned number of "key":N; `fallback` when the key is absent.
inline std::uint64_t number_value(const std::string& h, const char* key, std::uint64_t fallback = 0) {
  const std::string k = std::string("\"") + key + "\":";
  const auto at = h.find(k);
  return at == std::string::npos ? fallback : std::strtoull(h.c_str() + at + k.size(), nullptr, 10);
}

}  // namespace nuvo_run_test
