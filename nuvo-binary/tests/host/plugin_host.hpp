// A minimal host runner for tests: it knows the plug-in only through nuvo/plugin.h.
// It dlopens the library, resolves the exports, builds text records with malloc and
// driver-object handles with the layer's handle type, and reads error values.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "nuvo/plugin.h"
#include "ombrix/driver/safe/core.hpp"
#include "ombrix/handle.hpp"

namespace nuvo_test {

class PluginHost {
 public:
  explicit PluginHost(const std::string& path);
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  nuvo_entry_point_fn entry_point = nullptr;
  nuvo_help_fn help = nullptr;

  void* symbol(const char* name) const;  // null when absent
  std::int64_t curr_memory() const { return __atomic_load_n(curr_memory_, __ATOMIC_RELAXED); }
  std::int64_t* curr_memory_address() const { return curr_memory_; }
  std::int64_t fuel_remaining() const { return __atomic_load_n(fuel_, __ATOMIC_RELAXED); }

 private:
  void* lib_ = nullptr;
  std::int64_t* curr_memory_ = nullptr;
  std::int64_t* fuel_ = nullptr;
};

// The names of the eleven exports, functions first.
extern const char* const kExportNames[11];

// A text record holding `text` in a malloc'd buffer of capacity text.size() + slack
// (capacity 0 and a null buffer when both are 0).
nuvo_text make_text(std::string_view text, std::size_t slack = 0);
inline nuvo_text absent_text() { return nuvo_text{NUVO_TEXT_ABSENT, nullptr, 0}; }

// Error values as a C host sees them.
std::string error_message(nuvo_result r);
std::vector<std::string> error_chain(nuvo_result r);  // message, then each cause
void release_error(nuvo_result r);

// Records, in order, which driver objects were destroyed.
class ReleaseLog {
 public:
  ombrix::driver::safe::ReleaseHook hook(const char* name);
  std::vector<std::string> events() const;
  // From now on, also records the value of `*counter` at each destruction.
  void watch(const std::int64_t* counter);
  std::vector<std::int64_t> watched() const;

 private:
  struct Tag {
    ReleaseLog* log;
    std::string name;
  };
  static void record(void* arg, const void*);
  mutable std::mutex mu_;
  std::vector<std::string> events_;
  const std::int64_t* counter_ = nullptr;
  std::vector<std::int64_t> watched_;
  std::vector<std::unique_ptr<Tag>> tags_;
};

// A context with one stream and one module in it, each logged when destroyed.
struct DeviceObjects {
  ReleaseLog log;
  ombrix::Handle<ombrix::driver::safe::CudaContext> context;
  ombrix::Handle<ombrix::driver::safe::CudaStream> stream;
  ombrix::Handle<ombrix::driver::safe::CudaModule> module;
  DeviceObjects();
  // One new reference of each, as the words a call consumes.
  nuvo_handle_block* module_ref() const;
  nuvo_handle_block* stream_ref() const;
};

// A solution callback that records every submission.
struct SolutionRecorder {
  static const nuvo_solution_ops ops;
  std::mutex mu;
  std::vector<std::string> submissions;
  std::vector<std::int64_t> memory_at_submit;
  const PluginHost* host = nullptr;
};

}  // namespace nuvo_test
