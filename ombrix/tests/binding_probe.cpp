// A helper program for the search tests: it uses one library's forwarding functions the
// way the layer does and prints what happened, one key=value per line. The tests run it
// as a child with a chosen LD_LIBRARY_PATH so that each case sees a fresh process and a
// controlled search path.
//
//   binding_probe <lib> calls         first call, then a second call
//   binding_probe <lib> threads <n>   n threads make their first call together
//   binding_probe <lib> retry         a first call that faults, then another attempt
#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <latch>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ombrix/cublas/sys/sys.hpp"
#include "ombrix/cublaslt/sys/sys.hpp"
#include "ombrix/curand/sys/sys.hpp"
#include "ombrix/driver/sys/sys.hpp"
#include "ombrix/lib.hpp"
#include "ombrix/loader.hpp"
#include "ombrix/nvrtc/sys/sys.hpp"
#include "ombrix/rtsigfuel.hpp"
#include "ombrix/runtime/sys/sys.hpp"

namespace {

struct Probe {
  std::function<long long()> call;   // one forwarding call, returning its result
  std::function<int()> state;        // the cell's state
};

Probe probe_for(std::string_view lib) {
#ifdef OMBRIX_DRIVER_FUNCTION_COUNT
  if (lib == "driver") {
    namespace l = ombrix::driver::sys::loaded;
    return {[] { return static_cast<long long>(l::cuInit(0)); }, [] { return int(l::lib_cell.state()); }};
  }
#endif
#ifdef OMBRIX_RUNTIME_FUNCTION_COUNT
  if (lib == "runtime") {
    namespace l = ombrix::runtime::sys::loaded;
    return {[] { int v = 0; return static_cast<long long>(l::cudaRuntimeGetVersion(&v)); },
            [] { return int(l::lib_cell.state()); }};
  }
#endif
#ifdef OMBRIX_CUBLAS_FUNCTION_COUNT
  if (lib == "cublas") {
    namespace l = ombrix::cublas::sys::loaded;
    return {[] { ombrix::cublas::sys::cublasHandle_t h{}; return static_cast<long long>(l::cublasCreate_v2(&h)); },
            [] { return int(l::lib_cell.state()); }};
  }
#endif
#ifdef OMBRIX_CUBLASLT_FUNCTION_COUNT
  if (lib == "cublaslt") {
    namespace l = ombrix::cublaslt::sys::loaded;
    return {[] { return static_cast<long long>(l::cublasLtGetVersion()); }, [] { return int(l::lib_cell.state()); }};
  }
#endif
#ifdef OMBRIX_CURAND_FUNCTION_COUNT
  if (lib == "curand") {
    namespace l = ombrix::curand::sys::loaded;
    return {[] { int v = 0; return static_cast<long long>(l::curandGetVersion(&v)); },
            [] { return int(l::lib_cell.state()); }};
  }
#endif
#ifdef OMBRIX_NVRTC_FUNCTION_COUNT
  if (lib == "nvrtc") {
    namespace l = ombrix::nvrtc::sys::loaded;
    return {[] { int a = 0, b = 0; return static_cast<long long>(l::nvrtcVersion(&a, &b)); },
            [] { return int(l::lib_cell.state()); }};
  }
#endif
  std::fprintf(stderr, "binding_probe: library %.*s is not built\n", int(lib.size()), lib.data());
  std::exit(2);
}

std::uint64_t loader_ops() {
  auto& c = ombrix::detail::loader_counts();
  return c.open_attempts.load() + c.lookups.load() + c.closes.load() + c.searches.load();
}

void print_counts(const char* prefix) {
  auto& c = ombrix::detail::loader_counts();
  std::printf("%ssearches=%llu\n%sopen_attempts=%llu\n%sopens=%llu\n%slookups=%llu\n%scloses=%llu\n",
              prefix, (unsigned long long)c.searches.load(), prefix,
              (unsigned long long)c.open_attempts.load(), prefix, (unsigned long long)c.opens.load(),
              prefix, (unsigned long long)c.lookups.load(), prefix, (unsigned long long)c.closes.load());
}

// Whether any object mapped into the process is a driver library file.
bool driver_mapped() {
  bool found = false;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        std::string_view path = info->dlpi_name ? info->dlpi_name : "";
        std::string_view base = path.substr(path.find_last_of('/') + 1);
        if (base.starts_with("libcuda.") || base.starts_with("libcuda64") || base.starts_with("libnvcuda"))
          *static_cast<bool*>(data) = true;
        return 0;
      },
      &found);
  return found;
}

// Runs one call; prints "<prefix>result=" or "<prefix>panic=".
void attempt(const Probe& p, const char* prefix) {
  try {
    long long r = p.call();
    std::printf("%sresult=%lld\n", prefix, r);
  } catch (const ombrix::Panic& e) {
    std::printf("%spanic=%s\n", prefix, e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: binding_probe <lib> calls|threads <n>|retry\n");
    return 2;
  }
  std::string_view lib = argv[1], mode = argv[2];
  Probe p = probe_for(lib);
  if (mode == "calls") {
    const std::uint64_t fuel0 = __ombrix_fuel_used, sig0 = __ombrix_runtime_signature;
    attempt(p, "");
    std::printf("state=%d\n", p.state());
    print_counts("");
    const std::uint64_t before = loader_ops();
    attempt(p, "second_");
    std::printf("second_loader_ops=%llu\n", (unsigned long long)(loader_ops() - before));
    std::printf("driver_mapped=%d\n", driver_mapped() ? 1 : 0);
    // Opened without RTLD_GLOBAL, the library's own symbols stay out of the global scope.
    std::printf("stub_symbols_global=%d\n", ::dlsym(RTLD_DEFAULT, "ombrix_stub_calls") ? 1 : 0);
    std::printf("fuel=%llu\nsignature_changed=%d\n", (unsigned long long)(__ombrix_fuel_used - fuel0),
                __ombrix_runtime_signature != sig0 ? 1 : 0);
  } else if (mode == "threads") {
    const int n = argc > 3 ? std::atoi(argv[3]) : 8;
    std::latch ready(n);
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
      threads.emplace_back([&] {
        ready.arrive_and_wait();
        try {
          p.call();
          ok.fetch_add(1);
        } catch (const ombrix::Panic&) {
        }
      });
    }
    for (auto& t : threads) t.join();
    std::printf("completed_calls=%d\nstate=%d\n", ok.load(), p.state());
    print_counts("");
  } else if (mode == "retry") {
    attempt(p, "first_");
    std::printf("first_state=%d\n", p.state());
    print_counts("first_");
    attempt(p, "again_");
    std::printf("again_state=%d\n", p.state());
    print_counts("again_");
  } else {
    std::fprintf(stderr, "binding_probe: unknown mode\n");
    return 2;
  }
  return 0;
}
