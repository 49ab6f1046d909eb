#include "job.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include <nlohmann/json.hpp>

#include "channel.hpp"
#include "device_memory.hpp"
#include "elf_check.hpp"
#include "finalize_object.hpp"
#include "instance_file.hpp"
#include "nuvo/plugin.h"
#include "nuvo_challenges/vector_search/challenge.hpp"
#include "nuvo_challenges/vector_search/solution.hpp"
#include "ombrix/driver/safe/core.hpp"
#include "ombrix/driver/safe/link.hpp"
#include "ombrix/driver/safe/module.hpp"
#include "ombrix/driver/sys/sys.hpp"
#include "runner_files.hpp"

namespace nuvo_run {
namespace vs = nuvo_challenges::vector_search;
namespace safe = ombrix::driver::safe;
namespace sys = ombrix::driver::sys;
using nlohmann::json;
using channel::Step;
using channel::Type;
using channel::When;

namespace {

// ---- the plug-in's nine counters, in the channel's order ----
const char* const kCounterNames[channel::kCounterCount] = {
    "__fuel_remaining",       "__runtime_signature",         "__curr_memory_usage",
    "__max_memory_usage",     "__total_memory_usage",        "__ombrix_fuel_used",
    "__ombrix_runtime_signature", "__ombrix_device_memory_used", "__ombrix_host_memory_used"};
constexpr int kOmbrixFuelUsed = 5;
constexpr int kOmbrixDeviceMemoryUsed = 7;

// What the atexit handler needs: the plug-in may end the process (out of fuel, 87; device
// memory limit, 82) from inside its code, and the counters get a last word then.
int g_channel = -1;
void* g_counter_address[channel::kCounterCount] = {};
std::atomic<bool> g_counters_resolved{false};
std::atomic<bool> g_counters_final{false};

std::uint64_t counter_value(int i) {
  return __atomic_load_n(static_cast<std::uint64_t*>(g_counter_address[i]), __ATOMIC_RELAXED);
}
void send_counters(When when) {
  unsigned char payload[1 + 8 * channel::kCounterCount];
  payload[0] = static_cast<unsigned char>(when);
  for (std::size_t i = 0; i < channel::kCounterCount; ++i) {
    const std::uint64_t v = counter_value(static_cast<int>(i));
    std::memcpy(payload + 1 + 8 * i, &v, 8);
  }
  channel::send(g_channel, Type::Counters, payload, sizeof payload);
}
void on_exit() {
  if (g_counters_resolved.load() && !g_counters_final.exchange(true)) send_counters(When::Exit);
}

// ---- the solution callback: the plug-in submits the binary body of a solution ----
struct Submissions {
  std::mutex mu;
  std::optional<vs::Solution> last;
  std::uint64_t count = 0;
  std::uint64_t late = 0;  // after the call's work was complete: not taken
  bool closed = false;
  std::optional<std::string> last_error;
};
nuvo_result submit(void* self, const void* solution, std::size_t size) {
  auto* s = static_cast<Submissions*>(self);
  {
    std::lock_guard lock(s->mu);
    if (s->closed) {
      ++s->late;
      return reinterpret_cast<nuvo_result>(vs::make_error("Solution submitted after the call").into_raw());
    }
  }
  auto decoded = vs::decode_binary(
      std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(solution), size));
  std::lock_guard lock(s->mu);
  ++s->count;
  if (!decoded) {
    s->last_error = vs::error_text(decoded.error());
    return reinterpret_cast<nuvo_result>(
        vs::make_error("Rejected solution", std::move(decoded).take_error()).into_raw());
  }
  s->last = vs::from_data(std::move(*decoded));
  return NUVO_OK;
}
const nuvo_solution_ops kSubmitOps{&submit};

std::string plugin_error_text(nuvo_result r, std::vector<std::string>* causes) {
  auto* e = nuvo_result_error(r);
  std::string message = e->ops->message(e, nullptr);
  for (const nuvo_error* c = e->ops->source(e); c; c = c->ops->source(c))
    causes->push_back(c->ops->message(c, nullptr));
  e->ops->release(e);
  return message;
}

// The type and message of the exception being handled (inside a catch block).
json current_exception() {
  json e = {{"from", "plug-in"}};
  const std::type_info* t = abi::__cxa_current_exception_type();
  std::string type = t ? t->name() : "unknown";
  if (t) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> pretty(abi::__cxa_demangle(t->name(), nullptr, nullptr, &status),
                                                  std::free);
    if (status == 0 && pretty) type = pretty.get();
  }
  e["type"] = type;
  try {
    throw;
  } catch (const std::exception& x) {
    // what() is the plug-in's code too; a second throw from it is caught below.
    try {
      e["message"] = x.what();
    } catch (...) {
      e["message"] = nullptr;
    }
  } catch (...) {
    e["message"] = nullptr;
  }
  return e;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The harness's state from one step to the next.
struct Harness {
  const Options& o;
  const PluginJob& job;
  containment::Report& containment_report;
  void* lib = nullptr;
  nuvo_entry_point_fn entry = nullptr;
  std::optional<DriverMemory> driver_memory;
  ombrix::Handle<safe::CudaContext> ctx;
  // The checks' running total: a buffer of the runner's, gone before the context.
  std::optional<FuelTotalSlot> fuel_total;
  std::optional<vs::Challenge> challenge;
  std::vector<char> finalize_bytes, algorithm_bytes;
  std::string algorithm_module;
  ombrix::Handle<safe::CudaModule> module;
  Submissions submissions;

  void step(Step s) const {
    const auto code = static_cast<std::uint8_t>(s);
    channel::send(job.channel_fd, Type::Step, &code, 1);
  }
  void warning(const std::string& text) const { channel::send_json(job.channel_fd, Type::Warning, {{"text", text}}); }
  int fail(const std::string& stage, const std::string& message, std::vector<std::string> causes = {},
           bool refused = false, const std::string& log = {}) const {
    json e = {{"stage", stage}, {"message", message}, {"causes", causes}, {"refused", refused}};
    if (!log.empty()) e["log"] = log;
    channel::send_json(job.channel_fd, Type::Failure, e);
    return 1;
  }
  int refuse(const std::string& stage, const std::string& message, const std::string& log = {}) const {
    return fail(stage, message, {}, true, log);
  }

  int open_device();
  int upload_instance();
  int read_modules();
  void lock_down();
  int load_plugin();
  int compose_module();
  int call_help();
  int call_entry_point();
};

int Harness::open_device() {
  step(Step::CreatingContext);
  auto ctx_r = safe::CudaContext::create(0);
  if (!ctx_r) return fail("device", ctx_r.error().to_string());
  ctx = std::move(ctx_r).value();
  // The limit covers the instance's upload too, as it covers everything in this context.
  if (o.memory_limit) ctx->enable_memory_tracking(*o.memory_limit);
  driver_memory->context_ready();
  auto slot = FuelTotalSlot::allocate();
  if (!slot) return fail("finalize object", "the fuel checks' total: " + slot.error().to_string());
  fuel_total.emplace(std::move(slot).value());
  return 0;
}

int Harness::upload_instance() {
  step(Step::UploadingInstance);
  InstanceView view(job.instance_fd);
  if (!view.error().empty()) return fail("instance", view.error());
  const InstanceHeader& h = view.header();
  ombrix::Handle<safe::CudaStream> s = ctx->default_stream();
  auto db = s->memcpy_stod(view.database());
  auto qs = s->memcpy_stod(view.queries());
  if (!db || !qs) return fail("instance", (!db ? db.error() : qs.error()).to_string());
  vs::Seed seed{};
  std::memcpy(seed.data(), h.seed, seed.size());
  challenge.emplace(vs::Challenge{{seed, h.num_queries, h.vector_dims, h.database_size, std::move(*db), std::move(*qs)}});
  if (auto r = ctx->synchronize(); !r) return fail("instance", r.error().to_string());
  // The plug-in gets the instance from its device buffers only.
  ::close(job.instance_fd);
  return 0;
}

int Harness::read_modules() {
  algorithm_module = o.module ? *o.module : kernels_beside(o.plugin, o.device);
  std::string why;
  finalize_bytes = read_regular_file(o.finalize_object, kMaxModuleBytes, &why);
  if (!why.empty()) return fail("finalize object", why);
  // The budget and the address of the checks' running total go into the trusted object's
  // own bytes, out of the plug-in's reach by any name.
  finalize_bytes = finalize_object_for_run(
      std::move(finalize_bytes), o.device == Device::Gpu ? FinalizeForm::Ptx : FinalizeForm::SimObject,
      {o.gpu_fuel.value_or(~std::uint64_t{0}), fuel_total->address()}, &why);
  if (!why.empty()) return fail("finalize object", why);
  if (!algorithm_module.empty()) {
    algorithm_bytes = read_regular_file(algorithm_module, kMaxModuleBytes, &why);
    if (!why.empty()) return refuse("algorithm module", why);
    if (o.device == Device::Gpu)
      if (const std::string p = ptx_reserved_name_problem({algorithm_bytes.data(), algorithm_bytes.size()});
          !p.empty())
        return refuse("algorithm module", p);
  }
  if (o.device == Device::Gpu) {
    // PTX goes to the linker as text ending in its NUL.
    finalize_bytes.push_back('\0');
    if (!algorithm_bytes.empty()) algorithm_bytes.push_back('\0');
  }
  return 0;
}

// From here on the plug-in's code may run (its constructors run at dlopen, its kernels'
// when the module is composed): what the harness sends before this is its own.
void Harness::lock_down() {
  containment::lock_down(*job.policy, containment_report);
  channel::send_json(job.channel_fd, Type::Containment, containment_report.to_json());
}

int Harness::load_plugin() {
  step(Step::LoadingPlugin);
  if (const std::string problem = plugin_file_problem(o.plugin); !problem.empty()) return refuse("plugin", problem);
  // A path without '/' would be searched on the library path: name the file itself.
  const std::string path = o.plugin.find('/') == std::string::npos ? "./" + o.plugin : o.plugin;
  lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) return refuse("plugin", std::string("cannot load the plug-in: ") + ::dlerror());
  entry = reinterpret_cast<nuvo_entry_point_fn>(::dlsym(lib, "entry_point"));
  if (!entry && !o.plugin_help) return refuse("plugin", "the plug-in exports no entry_point");
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < channel::kCounterCount; ++i) {
    g_counter_address[i] = ::dlsym(lib, kCounterNames[i]);
    if (!g_counter_address[i]) missing.push_back(kCounterNames[i]);
  }
  if (!missing.empty()) return fail("plugin", "the plug-in lacks counters", missing, true);
  g_counters_resolved = true;
  return 0;
}

int Harness::compose_module() {
  step(Step::ComposingModule);
  const sys::CUjitInputType input_type = o.device == Device::Gpu ? sys::CU_JIT_INPUT_PTX : sys::CU_JIT_INPUT_LIBRARY;
  std::string link_info;
  {
    auto linker_r = safe::CudaLinker::create(*ctx);
    if (!linker_r) return fail("algorithm module", linker_r.error().to_string());
    const safe::CudaLinker& linker = *linker_r;
    if (auto r = linker.add_data(input_type, finalize_bytes, o.finalize_object); !r)
      return fail("finalize object", r.error().to_string(), {}, false, linker.error_log());
    if (!algorithm_bytes.empty())
      if (auto r = linker.add_data(input_type, algorithm_bytes, algorithm_module); !r)
        return refuse("algorithm module", "the algorithm's kernels cannot be linked: " + r.error().to_string(),
                      linker.error_log());
    auto image = linker.complete();
    if (!image)
      return refuse("algorithm module", "the algorithm's kernels cannot be linked: " + image.error().to_string(),
                    linker.error_log());
    link_info = linker.info_log();
    auto module_r = ctx->load_module(safe::Ptx::compiled(std::move(*image)));
    if (!module_r) return refuse("algorithm module", module_r.error().to_string());
    module = std::move(module_r).value();
  }
  channel::send_json(job.channel_fd, Type::Module,
                     {{"algorithm_module", algorithm_module.empty() ? json(nullptr) : json(algorithm_module)},
                      {"link_log", link_info}});
  return 0;
}

int Harness::call_help() {
  auto help = reinterpret_cast<void (*)()>(::dlsym(lib, "help"));
  if (!help) return refuse("plugin", "the plug-in exports no help");
  // The help is metered code like the call and gets the same budget: the load-time value
  // would end a help that prints a long text through the metered writer.
  __atomic_store_n(static_cast<std::int64_t*>(g_counter_address[0]), o.fuel, __ATOMIC_RELAXED);
  step(Step::CallingHelp);
  send_counters(When::Before);
  json thrown;
  try {
    help();
  } catch (...) {
    thrown = current_exception();
  }
  std::fflush(stdout);
  g_counters_final = true;
  send_counters(When::After);
  if (!thrown.is_null()) {
    channel::send_json(job.channel_fd, Type::Result, {{"ok", false}, {"exception", thrown}});
    return 0;
  }
  channel::send(job.channel_fd, Type::HelpDone, nullptr, 0);
  return 0;
}

int Harness::call_entry_point() {
  ombrix::Handle<safe::CudaStream> stream = o.gpu_fuel ? ctx->fuel_check_stream() : ctx->default_stream();
  nuvo_text text{NUVO_TEXT_ABSENT, nullptr, 0};
  if (o.hyperparameters) {
    const std::string& h = *o.hyperparameters;
    text.capacity = h.size();
    text.length = h.size();
    text.data = h.empty() ? nullptr : static_cast<std::uint8_t*>(std::malloc(h.size()));
    if (!h.empty()) std::memcpy(text.data, h.data(), h.size());
  }
  __atomic_store_n(static_cast<std::int64_t*>(g_counter_address[0]), o.fuel, __ATOMIC_RELAXED);
  step(Step::CallingEntryPoint);
  send_counters(When::Before);
  const std::uint64_t device_memory_before = ctx->get_device_memory_usage();
  driver_memory->before_call();
  const auto t_call = std::chrono::steady_clock::now();
  nuvo_result r = NUVO_OK;
  json thrown;
  try {
    r = entry(reinterpret_cast<const nuvo_challenge*>(&*challenge), &submissions, &kSubmitOps, &text,
              reinterpret_cast<nuvo_handle_block*>(ombrix::Handle(module).into_raw()),
              reinterpret_cast<nuvo_handle_block*>(ombrix::Handle(stream).into_raw()), &job.device);
  } catch (...) {
    thrown = current_exception();
  }
  // Work the call queued (kernels, copies, host functions on any of its streams) belongs to
  // the call: it is waited for, and timed, before anything is read.
  const auto synced = ctx->synchronize();
  const double call_seconds = seconds_since(t_call);
  step(Step::AfterCall);
  std::optional<vs::Solution> answer;
  std::uint64_t submitted = 0;
  std::optional<std::string> submission_error;
  {
    std::lock_guard lock(submissions.mu);
    submissions.closed = true;
    answer = submissions.last;
    submitted = submissions.count;
    submission_error = submissions.last_error;
  }
  g_counters_final = true;
  send_counters(When::After);
  json driver_figures = driver_memory->after_call(counter_value(kOmbrixDeviceMemoryUsed));
  driver_figures.erase("event");

  json result = {{"device_memory", driver_figures}, {"call_seconds", call_seconds},
                 {"device_memory_before", device_memory_before},
                 {"device_memory_after", ctx->get_device_memory_usage()},
                 {"submissions", submitted}};
  if (!thrown.is_null()) {
    result["ok"] = false;
    result["exception"] = thrown;
  } else if (r == NUVO_OK) {
    result["ok"] = true;
  } else {
    std::vector<std::string> causes;
    result["ok"] = false;
    result["error"] = plugin_error_text(r, &causes);
    result["causes"] = causes;
  }
  if (!synced) result["sync_error"] = synced.error().to_string();
  // Failures of the plug-in's releases are stored in the context; this is where they show.
  if (auto pending = ctx->check_err(); !pending) {
    result["pending_error"] = pending.error().to_string();
    warning("a release failed during the call (device memory may be leaked): " + pending.error().to_string());
  }
  // GPU fuel of the whole call: what the checks saw (the trusted finalize_kernel's running
  // total) plus what was charged after the last check.
  {
    const std::uint64_t since_last = counter_value(kOmbrixFuelUsed);
    auto seen = fuel_total->read();
    result["gpu_fuel_since_last_check"] = since_last;
    result["gpu_fuel_seen_by_checks"] = seen ? json(*seen) : json(nullptr);
    if (!seen && o.gpu_fuel) result["gpu_fuel_error"] = seen.error().to_string();
  }
  if (submission_error) result["submission_error"] = *submission_error;
  if (answer) {
    std::vector<std::uint64_t> body(answer->indexes.size() + 1);
    body[0] = answer->indexes.size();
    std::copy(answer->indexes.begin(), answer->indexes.end(), body.begin() + 1);
    // More indexes than the channel takes is an answer of the wrong length anyway.
    if (answer->indexes.size() <= vs::kMaxNumQueries)
      channel::send(job.channel_fd, Type::Answer, body.data(), body.size() * sizeof body[0]);
    else
      result["submission_error"] = "the solution has " + std::to_string(answer->indexes.size()) + " indexes";
  }
  channel::send_json(job.channel_fd, Type::Result, result);

  // The runner's handles go too; anything they leave pending is reported.
  module = {};
  stream = {};
  if (auto pending = ctx->check_err(); !pending) warning("a release failed after the call: " + pending.error().to_string());
  return 0;
}

}  // namespace

int run_plugin_process(const PluginJob& job, containment::Report& report) {
  const Options& o = *job.options;
  g_channel = job.channel_fd;
  const std::uint32_t version = channel::kVersion;
  channel::send(job.channel_fd, Type::Hello, &version, sizeof version);
  std::atexit(on_exit);
  Harness h{o, job, report, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  if (o.plugin_help) {
    h.lock_down();
    if (int st = h.load_plugin()) return st;
    return h.call_help();
  }
  // The driver's own count and limit of device memory, in force before any plug-in code runs
  // (and before the lock-down, which may refuse opening its control library).
  std::string why;
  h.driver_memory = DriverMemory::start(o.device, o.memory_limit, &why);
  if (!why.empty()) return h.fail("device", why);
  if (int st = h.open_device()) return st;
  if (int st = h.upload_instance()) return st;
  if (int st = h.read_modules()) return st;
  h.lock_down();
  if (int st = h.load_plugin()) return st;
  if (int st = h.compose_module()) return st;
  return h.call_entry_point();
}

}  // namespace nuvo_run
