// The plug-in's two exported functions. Everything a call allocates is released before
// it returns, except the error value it hands to the host.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "algorithm_binding.hpp"
#include "hyperparameters.hpp"
#include "nuvo/plugin.h"

#define NUVO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char* kPanicMessage = "Panic occurred calling solve_challenge";

// The fault report on standard error: the only trace that tells a malformed text from
// a fault in the algorithm, since both return the same error value.
void report_fault(const char* where) noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nuvo: fault in %s: %s\n", where, e.what());
  } catch (...) {
    std::fprintf(stderr, "nuvo: fault in %s: unknown fault\n", where);
  }
}

}  // namespace

NUVO_EXPORT nuvo_result entry_point(const nuvo_challenge* challenge, void* solution_self,
                                    const nuvo_solution_ops* solution_ops,
                                    nuvo_text* hyperparameters, nuvo_handle_block* module_raw,
                                    nuvo_handle_block* stream_raw,
                                    const nuvo_device_properties* device_properties) noexcept {
  // One reference of each passes to us with the call.
  auto module = nuvo::Handle<nuvo::CudaModule>::adopt(static_cast<void*>(module_raw));
  auto stream = nuvo::Handle<nuvo::CudaStream>::adopt(static_cast<void*>(stream_raw));
  std::optional<nuvo::HyperParameters> map;
  try {
    if (hyperparameters != nullptr && hyperparameters->capacity != NUVO_TEXT_ABSENT) {
      map.emplace(nuvo::boundary::read_hyperparameters(*hyperparameters));
    }
    // From here on the handles are the algorithm's to release.
    const nuvo_result result = nuvo::boundary::solve_challenge(
        reinterpret_cast<const nuvo_challenges::vector_search::Challenge*>(challenge),
        nuvo::SolutionCallback{solution_self, solution_ops}, map ? &*map : nullptr,
        std::move(module), std::move(stream), device_properties);
    map.reset();
    return result;
  } catch (...) {
    report_fault("entry_point");
    // After a reading fault the reader's storage and the text buffer are gone already
    // (unwinding); what remains is the module and then the stream. After an algorithm
    // fault only the map remains: the algorithm released the handles.
    map.reset();
    module.reset();
    stream.reset();
    // The fault's payload is discarded when this handler ends.
    return nuvo::Error::make(kPanicMessage).into_result();
  }
}

NUVO_EXPORT void help() noexcept {
  try {
    nuvo::boundary::help();
  } catch (...) {
    // A fault cannot leave this function: the host's frames cannot handle it.
    report_fault("help");
    std::fputs("panic in a function that cannot unwind\n", stderr);
    std::abort();
  }
}
