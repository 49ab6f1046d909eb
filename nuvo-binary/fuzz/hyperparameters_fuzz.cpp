// Fuzzes the hyperparameters path of entry_point: any byte string must come back as
// success or one of the two known errors, with the handles released and the memory
// counter moved by exactly the released buffer once the error is released. The plug-in
// must accept a text exactly when a second, independent strict reader (below) accepts it.
// Anything else aborts (and the sanitizers catch crashes, overflows and leaks).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host/strict_json.hpp"

#include "host/plugin_host.hpp"

namespace {
nuvo_test::PluginHost* host = nullptr;
nuvo_test::DeviceObjects* objects = nullptr;

[[noreturn]] void fail(const char* what, long long a = 0, long long b = 0) {
  std::fprintf(stderr, "hyperparameters fuzz: %s (%lld, %lld)\n", what, a, b);
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  host = new nuvo_test::PluginHost(NUVO_FUZZ_PLUGIN_PATH);
  objects = new nuvo_test::DeviceObjects();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nuvo_text text = nuvo_test::make_text(
      std::string_view(reinterpret_cast<const char*>(data), size), size % 3);
  const auto capacity = static_cast<long long>(text.capacity);
  const long long before = host->curr_memory();
  const nuvo_result r = host->entry_point(nullptr, nullptr, nullptr, &text,
                                          objects->module_ref(), objects->stream_ref(), nullptr);
  const std::string message = nuvo_test::error_message(r);
  if (message != "Panic occurred calling solve_challenge" &&
      message != "This algorithm is no longer compatible.") {
    fail("unexpected result");
  }
  const bool accepted = message == "This algorithm is no longer compatible.";
  const bool strict = nuvo_test::strict_json_object(
      std::string_view(reinterpret_cast<const char*>(data), size), 127);
  if (accepted != strict) fail(accepted ? "accepted what a strict reader refuses"
                                        : "refused what a strict reader accepts");
  nuvo_test::release_error(r);
  const long long after = host->curr_memory();
  if (after != before - capacity) fail("memory counter drift", after - before, -capacity);
  if (objects->module.strong_count() != 1 || objects->stream.strong_count() != 1) {
    fail("handle reference leaked", objects->module.strong_count(), objects->stream.strong_count());
  }
  return 0;
}
