// A stand-in for one NVIDIA library, generated from its function list: it exports every
// entry point of the list, each returning ombrix_stub_status (converted to its result
// type) and counting its calls in ombrix_stub_calls. Built once per library, and once more
// with one symbol hidden by a version script, to test search and binding without
// NVIDIA's files.
#include <atomic>
#include <cstdint>
#include <type_traits>

#include OMBRIX_STUB_TYPES

extern "C" {
__attribute__((visibility("default"))) int ombrix_stub_status = 0;
__attribute__((visibility("default"))) std::atomic<std::uint64_t> ombrix_stub_calls{0};
}

namespace {
template <class R>
R stub_result() {
  ombrix_stub_calls.fetch_add(1, std::memory_order_relaxed);
  if constexpr (std::is_integral_v<R> || std::is_enum_v<R>) {
    return static_cast<R>(ombrix_stub_status);
  } else {
    return R();
  }
}
}  // namespace

#ifdef OMBRIX_STUB_UNRESOLVED
// Defined nowhere: only a loader that binds functions lazily can open this file.
extern "C" void ombrix_stub_never_defined();
extern "C" __attribute__((visibility("default"))) void ombrix_stub_unresolved_caller() {
  ombrix_stub_never_defined();
}
#endif

using namespace OMBRIX_STUB_NAMESPACE;

#define OMBRIX_FN(ret, name, params, args, index) \
  extern "C" __attribute__((visibility("default"))) ret name params { return stub_result<ret>(); }
#include OMBRIX_STUB_LIST
#undef OMBRIX_FN
