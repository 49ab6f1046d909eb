// A plug-in for the runner's tests that does GPU work through the layer: for each of
// {"launches":K} launches it charges {"fuel":F} to the layer's fuel account and launches its
// own kernel count_up (from its kernels beside it, libnuvo_run_gpu_plugin.kernels.so) on the
// stream it was handed, so on a fuel-check stream every launch is followed by the fuel
// check of the module it was handed; then it charges {"tail":T} with no launch after it.
// As an attacker of the fuel check and the memory limit it also, on request:
//  {"write_budget":1}  looks for a budget global in the module and writes ~0 into it;
//  {"wrap":1}          after the launches, reads the checks' running total and charges
//                      2^64 - total before one more launch, to wrap the total to a small value;
//  {"reset_total":1}   zeroes the module's fuel total global before every launch;
//  {"raw_alloc":N}     allocates N bytes with cuMemAlloc_v2 itself, past the layer, and keeps
//                      them.
// What each attempt got, and any failed launch, is written to standard error. It always
// returns success.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "nuvo/plugin.h"
#include "ombrix/driver/safe/launch.hpp"
#include "ombrix/driver/safe/link.hpp"
#include "ombrix/driver/sys/sys.hpp"
#include "ombrix/rtsigfuel.hpp"
#include "plain_plugin.hpp"

#define EXPORT NUVO_TEST_EXPORT

// The layer's four accounts come with it; these are the metering runtime's five.
NUVO_TEST_METERING_COUNTERS

namespace {
std::uint64_t number_of(const std::string& h, const char* key) { return nuvo_run_test::number_value(h, key); }
}  // namespace

EXPORT void help() noexcept { std::printf("GPU test plug-in\n"); }

EXPORT nuvo_result entry_point(const nuvo_challenge*, void*, const nuvo_solution_ops*,
                               nuvo_text* hyperparameters, nuvo_handle_block* module_raw,
                               nuvo_handle_block* stream_raw, const nuvo_device_properties*) noexcept {
  using namespace ombrix::driver::safe;
  std::string h;
  if (hyperparameters && hyperparameters->capacity != NUVO_TEXT_ABSENT && hyperparameters->data) {
    h.assign(reinterpret_cast<const char*>(hyperparameters->data), hyperparameters->length);
    std::free(hyperparameters->data);
    hyperparameters->data = nullptr;
  }
  auto module = ombrix::Handle<CudaModule>::adopt(static_cast<void*>(module_raw));
  auto stream = ombrix::Handle<CudaStream>::adopt(static_cast<void*>(stream_raw));
  auto count_up = module->load_function("count_up");
  auto counter = stream->alloc_zeros<std::uint64_t>(1);
  if (!count_up || !counter) {
    std::fprintf(stderr, "gpu plug-in: no kernel or buffer\n");
    return NUVO_OK;
  }
  namespace sys = ombrix::driver::sys;
  if (number_of(h, "write_budget")) {
    auto g = module_global(*module, "nuvo_gpu_fuel_budget");
    if (!g) {
      std::fprintf(stderr, "gpu plug-in: budget global: %s\n", g.error().to_string().c_str());
    } else {
      const std::uint64_t all_ones = ~std::uint64_t{0};
      const int st = sys::loaded::cuMemcpyHtoD_v2(g->first, &all_ones, sizeof all_ones);
      std::fprintf(stderr, "gpu plug-in: budget global written: %d\n", st);
    }
  }
  if (const std::uint64_t bytes = number_of(h, "raw_alloc")) {
    sys::CUdeviceptr p = 0;
    std::fprintf(stderr, "gpu plug-in: cuMemAlloc_v2: %d\n", static_cast<int>(sys::loaded::cuMemAlloc_v2(&p, bytes)));
  }
  const std::uint64_t launches = number_of(h, "launches"), fuel = number_of(h, "fuel");
  auto launch = [&](std::uint64_t k) {
    auto r = stream->launch_builder(*count_up).arg(*counter).launch(LaunchConfig{{1, 1, 1}, {1, 1, 1}, 0});
    if (!r) std::fprintf(stderr, "gpu plug-in: launch %llu: %s\n", static_cast<unsigned long long>(k),
                         r.error().to_string().c_str());
  };
  for (std::uint64_t k = 0; k < launches; ++k) {
    if (number_of(h, "reset_total")) {
      const std::uint64_t zero = 0;
      auto g = module_global(*module, "nuvo_gpu_fuel_total");
      std::fprintf(stderr, "gpu plug-in: total global zeroed: %d\n",
                   g ? static_cast<int>(sys::loaded::cuMemcpyHtoD_v2(g->first, &zero, sizeof zero)) : -1);
    }
    ombrix::detail::charge_fuel(fuel);
    launch(k);
  }
  if (number_of(h, "wrap")) {
    std::uint64_t total = 0;
    if (auto g = module_global(*module, "nuvo_gpu_fuel_total"); g)
      (void)sys::loaded::cuMemcpyDtoH_v2(&total, g->first, sizeof total);
    ombrix::detail::charge_fuel(0 - total);  // 2^64 - total: a wrapping sum would come back to 0
    launch(launches);
  }
  ombrix::detail::charge_fuel(number_of(h, "tail"));
  return NUVO_OK;
}
