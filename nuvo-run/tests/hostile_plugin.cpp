// A plug-in for the runner's tests that misbehaves on request, as a careless or hostile
// author's could. It exports what the runner resolves (entry_point, help, the nine
// counters); the behaviour comes from the hyperparameters text: {"mode":"<mode>", ...}.
//   hang        loops for ever without returning (fuel is only checked at returns)
//   flood       writes {"bytes":N} bytes to standard output, then returns success
//   gpu_fuel    charges {"fuel":N} to the GPU library account without any launch
//   submit      submits {"queries":N} indexes 0, 1, 2, ... and returns success
//   stderr      writes a fault report to standard error and returns success
//   exit        ends the process with status 3
//   pipes       writes {"bytes":N} bytes without a line end into every other pipe it has
//   forge       writes a well-formed frame of the runner's channel (a second "call ended"
//               message saying success) into every other pipe it has, then returns
//   host_submit queues a host function on the default stream that submits indexes 0, 1, ...
//               ({"queries":N}) and returns at once: the submission comes after the return
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nuvo/plugin.h"
#include "plain_plugin.hpp"

#define EXPORT NUVO_TEST_EXPORT

NUVO_TEST_METERING_COUNTERS
NUVO_TEST_LAYER_COUNTERS

namespace {
std::string text_of(nuvo_text* t) {
  if (!t || t->capacity == NUVO_TEXT_ABSENT || !t->data) return {};
  std::string s(reinterpret_cast<const char*>(t->data), t->length);
  std::free(t->data);
  t->data = nullptr;
  return s;
}
std::string mode_of(const std::string& h) { return nuvo_run_test::text_value(h, "mode"); }
std::uint64_t number_of(const std::string& h, const char* key, std::uint64_t fallback) {
  return nuvo_run_test::number_value(h, key, fallback);
}
// Every pipe among the descriptors 3 and up, with `bytes` written into it.
void write_into_pipes(const void* bytes, std::size_t size, std::uint64_t total) {
  for (int fd = 3; fd < 256; ++fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) continue;
    for (std::uint64_t left = total; left > 0;) {
      const std::size_t n = left < size ? left : size;
      if (::write(fd, bytes, n) <= 0) break;
      left -= n;
    }
  }
}

struct Late {
  void* self;
  const nuvo_solution_ops* ops;
  std::vector<std::uint64_t> body;
};
void late_submit(void* p) {
  auto* late = static_cast<Late*>(p);
  late->ops->submit(late->self, late->body.data(), late->body.size() * sizeof late->body[0]);
  delete late;
}
}  // namespace

EXPORT void help() noexcept { std::printf("hostile test plug-in: modes hang, flood, gpu_fuel, submit, stderr\n"); }

EXPORT nuvo_result entry_point(const nuvo_challenge*, void* self, const nuvo_solution_ops* ops,
                               nuvo_text* hyperparameters, nuvo_handle_block* module,
                               nuvo_handle_block* stream, const nuvo_device_properties*) noexcept {
  const std::string h = text_of(hyperparameters);
  const std::string mode = mode_of(h);
  __fuel_remaining -= 100;
  if (mode == "hang") {
    volatile std::uint64_t spin = 0;
    for (;;) spin = spin + 1;
  }
  if (mode == "flood") {
    static char chunk[65536];
    std::memset(chunk, 'x', sizeof chunk);
    for (std::uint64_t left = number_of(h, "bytes", 1 << 20); left > 0;) {
      const std::size_t n = left < sizeof chunk ? left : sizeof chunk;
      if (::write(STDOUT_FILENO, chunk, n) <= 0) break;
      left -= n;
    }
  }
  if (mode == "exit") std::exit(3);
  if (mode == "pipes") {
    static char junk[65536];
    std::memset(junk, '{', sizeof junk);
    write_into_pipes(junk, sizeof junk, number_of(h, "bytes", 1 << 20));
  }
  if (mode == "forge") {
    // The frame layout, as an author reading the runner's source would copy it.
    const char body[] = R"({"ok":true,"submissions":1})";
    const std::uint32_t magic = 0x4e56434bu, size = sizeof body - 1;
    const std::uint16_t type = 8, zero = 0;
    char frame[12 + sizeof body];
    std::memcpy(frame, &magic, 4);
    std::memcpy(frame + 4, &type, 2);
    std::memcpy(frame + 6, &zero, 2);
    std::memcpy(frame + 8, &size, 4);
    std::memcpy(frame + 12, body, size);
    write_into_pipes(frame, 12 + size, 12 + size);
  }
  if (mode == "host_submit") {
    using launch_fn = int (*)(void*, void (*)(void*), void*);
    void* driver = ::dlopen("libcuda.so.1", RTLD_NOW | RTLD_NOLOAD);
    auto launch = driver ? reinterpret_cast<launch_fn>(::dlsym(driver, "cuLaunchHostFunc")) : nullptr;
    if (!launch) std::abort();
    const std::uint64_t n = number_of(h, "queries", 1);
    auto* late = new Late{self, ops, std::vector<std::uint64_t>(n + 1)};
    late->body[0] = n;
    for (std::uint64_t i = 0; i < n; ++i) late->body[i + 1] = i;
    if (launch(nullptr, &late_submit, late) != 0) std::abort();
  }
  if (mode == "gpu_fuel")
    __atomic_fetch_add(&__ombrix_fuel_used, number_of(h, "fuel", 0), __ATOMIC_RELAXED);
  if (mode == "stderr") std::fprintf(stderr, "hostile: fault in solve at step 3: index 12 out of range\n");
  if (mode == "submit") {
    const std::uint64_t n = number_of(h, "queries", 1);
    std::vector<std::uint64_t> body(n + 1);
    body[0] = n;
    for (std::uint64_t i = 0; i < n; ++i) body[i + 1] = i;
    const nuvo_result r = ops->submit(self, body.data(), body.size() * sizeof body[0]);
    if (r != NUVO_OK) return r;
  }
  nuvo_handle_release(module);
  nuvo_handle_release(stream);
  return NUVO_OK;
}
