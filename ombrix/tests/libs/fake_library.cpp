// A recording stand-in for one NVIDIA library, generated from its function list. Every entry
// point logs its name and then either calls the hook a test installed for it (a function
// with the entry point's own prototype, which sees the real arguments) or returns
// fake_status converted to its result type. Tests load it by path and reach the controls
// below with dlsym; the layer finds the same file under the library's base name.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include OMBRIX_FAKE_TYPES

using namespace OMBRIX_FAKE_NAMESPACE;

namespace {
constexpr const char* kNames[] = {
#define OMBRIX_FN(ret, name, params, args, index) #name,
#include OMBRIX_FAKE_LIST
#undef OMBRIX_FN
};
constexpr std::size_t kCount = sizeof(kNames) / sizeof(kNames[0]);

void* g_hooks[kCount] = {};
int g_status = 0;
std::mutex g_mutex;
std::vector<const char*> g_log;

void record(std::size_t index) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_log.push_back(kNames[index]);
}

template <class R>
R fake_result() {
  if constexpr (std::is_integral_v<R> || std::is_enum_v<R>) {
    return static_cast<R>(g_status);
  } else if constexpr (!std::is_void_v<R>) {
    return R();
  }
}
}  // namespace

extern "C" {
// Installs (or, with null, removes) the hook of entry point `name`; 0 if there is no such name.
__attribute__((visibility("default"))) int ombrix_fake_set_hook(const char* name, void* fn) {
  for (std::size_t i = 0; i < kCount; ++i)
    if (std::strcmp(kNames[i], name) == 0) {
      g_hooks[i] = fn;
      return 1;
    }
  return 0;
}
// The status every entry point without a hook returns.
__attribute__((visibility("default"))) void ombrix_fake_set_status(int status) { g_status = status; }
// Clears the log, the hooks and the status.
__attribute__((visibility("default"))) void ombrix_fake_reset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_log.clear();
  for (auto& h : g_hooks) h = nullptr;
  g_status = 0;
}
__attribute__((visibility("default"))) std::size_t ombrix_fake_log_size() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_log.size();
}
__attribute__((visibility("default"))) const char* ombrix_fake_log_at(std::size_t i) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return i < g_log.size() ? g_log[i] : nullptr;
}
}

#define OMBRIX_FN(ret, name, params, args, index)                        \
  extern "C" __attribute__((visibility("default"))) ret name params {    \
    record(index);                                                       \
    if (void* h = g_hooks[index]) return reinterpret_cast<ret(*) params>(h) args; \
    return fake_result<ret>();                                           \
  }
#include OMBRIX_FAKE_LIST
#undef OMBRIX_FN
