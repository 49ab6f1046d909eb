/*
 * Loads the plug-in and plays the host for tests: it resolves the exports, sets the fuel budget,
 * builds inputs for a call and turns error results into strings. Hooks from a ReleaseLog are
 * attached to the driver objects, so their destruction order can be read back after a call.
 * Reading an error leaves it alive, so release_error comes last.
 */
#include "plugin_host.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace nuvo_test {

const char* const kExportNames[11] = {
    "entry_point",         "help",
    "__fuel_remaining",    "__runtime_signature",
    "__curr_memory_usage", "__max_memory_usage",
    "__total_memory_usage", "__ombrix_fuel_used",
    "__ombrix_runtime_signature", "__ombrix_device_memory_used",
    "__ombrix_host_memory_used"};

PluginHost::PluginHost(const std::string& path) {
  // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL keeps
  // the plug-in's symbols from serving libraries loaded later.
  lib_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib_) throw std::runtime_error(std::string("dlopen: ") + dlerror());
  entry_point = reinterpret_cast<nuvo_entry_point_fn>(symbol("entry_point"));
  help = reinterpret_cast<nuvo_help_fn>(symbol("help"));
  curr_memory_ = static_cast<std::int64_t*>(symbol("__curr_memory_usage"));
  fuel_ = static_cast<std::int64_t*>(symbol("__fuel_remaining"));
  if (!entry_point || !help || !curr_memory_ || !fuel_) {
    throw std::runtime_error("plug-in lacks an export");
  }
  // The host sets the budget: the load-time one is meant to run out quickly.
  __atomic_store_n(fuel_, std::int64_t{1} << 60, __ATOMIC_RELAXED);
}

PluginHost::~PluginHost() {
  // Kept loaded: the library has no shut-down routine and its counters may be read late.
}

void* PluginHost::symbol(const char* name) const { return dlsym(lib_, name); }

// With text "{,}" and slack 13 the record has capacity 16 and length 3; the slack bytes stay
// uninitialised.
nuvo_text make_text(std::string_view text, std::size_t slack) {
  const std::size_t capacity = text.size() + slack;
  nuvo_text t{capacity, nullptr, text.size()};
  if (capacity != 0) {
    t.data = static_cast<std::uint8_t*>(std::malloc(capacity));
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!text.empty()) std::memcpy(t.data, text.data(), text.size());
  }
  return t;
}

std::string error_message(nuvo_result r) {
  if (r == NUVO_OK) return {};
  const nuvo_error* e = nuvo_result_error(r);
  std::size_t len = 0;
  const char* p = e->ops->message(e, &len);
  return std::string(p, len);
}

std::vector<std::string> error_chain(nuvo_result r) {
  std::vector<std::string> out;
  // Causes are borrowed from the error that holds them, so the walk releases none of them.
  for (const nuvo_error* e = nuvo_result_error(r); e; e = e->ops->source(e)) {
    std::size_t len = 0;
    const char* p = e->ops->message(e, &len);
    out.emplace_back(p, len);
  }
  return out;
}

void release_error(nuvo_result r) {
  if (r != NUVO_OK) {
    nuvo_error* e = nuvo_result_error(r);
    e->ops->release(e);
  }
}

ombrix::driver::safe::ReleaseHook ReleaseLog::hook(const char* name) {
  std::lock_guard lock(mu_);
  // Each Tag has its own heap allocation, so the raw pointer in the hook stays valid when tags_
  // grows. The log must outlive every object hooked to it.
  tags_.push_back(std::make_unique<Tag>(Tag{this, name}));
  return {&ReleaseLog::record, tags_.back().get()};
}

void ReleaseLog::record(void* arg, const void*) {
  auto* tag = static_cast<Tag*>(arg);
  std::lock_guard lock(tag->log->mu_);
  tag->log->events_.push_back(tag->name);
  // Counter values start only once watch has been called, so watched_ can be shorter than events_
  // and its indexes need not match.
  if (tag->log->counter_ != nullptr)
    tag->log->watched_.push_back(__atomic_load_n(tag->log->counter_, __ATOMIC_RELAXED));
}

void ReleaseLog::watch(const std::int64_t* counter) {
  std::lock_guard lock(mu_);
  counter_ = counter;
}

std::vector<std::int64_t> ReleaseLog::watched() const {
  std::lock_guard lock(mu_);
  return watched_;
}

std::vector<std::string> ReleaseLog::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

DeviceObjects::DeviceObjects() {
  using namespace ombrix::driver::safe;
  // The context comes first because the stream and module are made from it. The log is declared
  // before the handles, so it is destroyed after them and can still record their release.
  context = ombrix::Handle<CudaContext>::make(0, nullptr, log.hook("context"));
  stream = ombrix::Handle<CudaStream>::make(context, nullptr, log.hook("stream"));
  module = ombrix::Handle<CudaModule>::make(context, nullptr, log.hook("module"));
}

nuvo_handle_block* DeviceObjects::module_ref() const {
  // The temporary copy gives its reference to the caller through into_raw, while the member keeps
  // its own.
  return reinterpret_cast<nuvo_handle_block*>(ombrix::Handle(module).into_raw());
}
nuvo_handle_block* DeviceObjects::stream_ref() const {
  return reinterpret_cast<nuvo_handle_block*>(ombrix::Handle(stream).into_raw());
}

namespace {
nuvo_result record_submission(void* self, const void* solution, std::size_t size) {
  auto* r = static_cast<SolutionRecorder*>(self);
  std::lock_guard lock(r->mu);
  // The bytes are copied by length, so embedded zeros survive and the caller's buffer is not
  // needed afterwards.
  r->submissions.emplace_back(static_cast<const char*>(solution), size);
  r->memory_at_submit.push_back(r->host ? r->host->curr_memory() : 0);
  return NUVO_OK;
}
}  // namespace

const nuvo_solution_ops SolutionRecorder::ops = {&record_submission};

}  // namespace nuvo_test
