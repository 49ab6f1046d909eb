#include "ombrix/loader.hpp"

#include <dlfcn.h>

#include <string>
#include <vector>

namespace ombrix::detail {

namespace {
constinit LoaderCounts g_counts;
void bump(std::atomic<std::uint64_t>& c) noexcept { c.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

LoaderCounts& loader_counts() noexcept { return g_counts; }

void LibraryHandle::reset() noexcept {
  if (void* h = std::exchange(handle_, nullptr)) {
    bump(g_counts.closes);
    ::dlclose(h);
  }
}

void* open_first_candidate(std::span<const std::string_view> base_names) {
  bump(g_counts.searches);
  std::vector<std::string> candidates;
  candidates.reserve(13 * base_names.size());
  for (std::string_view base : base_names) {
    for (std::string& name : get_lib_name_candidates(base)) candidates.push_back(std::move(name));
  }
  for (const std::string& name : candidates) {
    // Bare file names only, so the loader's own search path decides; RTLD_LAZY alone keeps
    // the library's symbols local to it.
    bump(g_counts.open_attempts);
    if (void* handle = ::dlopen(name.c_str(), RTLD_LAZY)) {
      bump(g_counts.opens);
      return handle;
    }
    (void)::dlerror();  // why a candidate failed is of no interest; clear it
  }
  panic_no_lib_found(base_names.empty() ? std::string_view{} : base_names.front(), candidates);
}

void* bind_symbol(void* handle, const char* name) {
  bump(g_counts.lookups);
  (void)::dlerror();
  void* sym = ::dlsym(handle, name);
  // A symbol may legitimately resolve to null; only the loader's error text means absent.
  if (const char* err = ::dlerror()) {
    throw Panic(std::string("Expected symbol in library: ") + err);
  }
  return sym;
}

}  // namespace ombrix::detail
