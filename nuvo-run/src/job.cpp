#include "job.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nuvo/device_properties.h"
#include "nuvo/plugin.h"
#include "nuvo/vector_search_kernels.h"
#include "nuvo_challenges/vector_search/challenge.hpp"
#include "nuvo_challenges/vector_search/instance.hpp"
#include "nuvo_challenges/vector_search/solution.hpp"
#include "ombrix/driver/safe/core.hpp"
#include "ombrix/driver/safe/module.hpp"
#include "ombrix/driver/sys/sys.hpp"
#include "reference.hpp"

namespace nuvo_run {
namespace vs = nuvo_challenges::vector_search;
namespace safe = ombrix::driver::safe;
using nlohmann::json;

namespace {

// ---- reporting to the parent ----
int g_fd = -1;
std::mutex g_write_mu;

void send(const json& event) {
  const std::string line = event.dump() + "\n";
  std::lock_guard lock(g_write_mu);
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(g_fd, p, left);
    if (n <= 0) return;  // the parent is gone; nothing left to tell
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}
void progress(const std::string& text) { send({{"event", "progress"}, {"text", text}}); }
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// ---- the plug-in's nine counters ----
struct Counter {
  const char* name;
  bool is_signed;
  void* address = nullptr;
};
Counter g_counters[] = {
    {"__fuel_remaining", true},         {"__runtime_signature", false},
    {"__curr_memory_usage", true},      {"__max_memory_usage", true},
    {"__total_memory_usage", false},    {"__ombrix_fuel_used", false},
    {"__ombrix_runtime_signature", false}, {"__ombrix_device_memory_used", false},
    {"__ombrix_host_memory_used", false},
};

json read_counters(const char* when) {
  json c = json::object();
  for (const Counter& k : g_counters) {
    if (!k.address) continue;
    const std::uint64_t v = __atomic_load_n(static_cast<std::uint64_t*>(k.address), __ATOMIC_RELAXED);
    if (k.is_signed) c[k.name] = static_cast<std::int64_t>(v);
    else c[k.name] = v;
  }
  return {{"event", "counters"}, {"when", when}, {"values", c}};
}

std::atomic<bool> g_counters_resolved{false};
std::atomic<bool> g_job_done{false};
void on_exit() {
  // The process ended before the job did: the plug-in ran out of fuel (87), an allocation
  // passed the device memory limit (82) - in the call or while the runner generated the
  // instance - or the runner gave up. Either way the counters get a last word.
  if (g_counters_resolved.load() && !g_job_done.load()) send(read_counters("exit"));
}

int fail(const std::string& stage, const std::string& message,
         std::vector<std::string> causes = {}) {
  send({{"event", "failure"}, {"stage", stage}, {"message", message}, {"causes", causes}});
  return 1;
}
int fail(const std::string& stage, const vs::Error& e) {
  return fail(stage, std::string(e.message()), vs::error_causes(e));
}

// ---- the solution callback: the plug-in submits the binary body of a solution ----
struct Submissions {
  std::mutex mu;
  std::optional<vs::Solution> last;
  std::uint64_t count = 0;
  std::optional<std::string> last_error;
};
nuvo_result submit(void* self, const void* solution, std::size_t size) {
  auto* s = static_cast<Submissions*>(self);
  auto decoded = vs::decode_binary(std::span<const std::uint8_t>(
      static_cast<const std::uint8_t*>(solution), size));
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

// The device record handed to the algorithm (nuvo/device_properties.h; the plug-in
// passes it on unread).
using nuvo::DeviceProperties;

std::string plugin_error_text(nuvo_result r, std::vector<std::string>* causes) {
  auto* e = nuvo_result_error(r);
  std::string message = e->ops->message(e, nullptr);
  for (const nuvo_error* c = e->ops->source(e); c; c = c->ops->source(c))
    causes->push_back(c->ops->message(c, nullptr));
  e->ops->release(e);
  return message;
}

// Writes the GPU fuel budget into the module's global (a GPU module); the simulated
// device has no module globals and reads NUVO_GPU_FUEL_BUDGET_ENV instead.
bool write_gpu_fuel_budget(const safe::CudaModule& module, std::uint64_t budget) {
  namespace sys = ombrix::driver::sys;
  sys::CUdeviceptr ptr = 0;
  std::size_t bytes = 0;
  if (sys::loaded::cuModuleGetGlobal_v2(&ptr, &bytes, module.module_handle(),
                                        NUVO_GPU_FUEL_BUDGET_SYMBOL) != 0 ||
      bytes != sizeof budget)
    return false;
  return sys::loaded::cuMemcpyHtoD_v2(ptr, &budget, sizeof budget) == 0;
}

}  // namespace

int run_job(const Options& o, int report_fd) {
  g_fd = report_fd;
  std::atexit(on_exit);

  // The plug-in.
  progress("loading the plug-in " + o.plugin);
  void* lib = ::dlopen(o.plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) return fail("plugin", std::string("cannot load the plug-in: ") + ::dlerror());
  auto entry = reinterpret_cast<nuvo_entry_point_fn>(::dlsym(lib, "entry_point"));
  if (!entry) return fail("plugin", "the plug-in exports no entry_point");
  std::vector<std::string> missing;
  for (Counter& c : g_counters) {
    c.address = ::dlsym(lib, c.name);
    if (!c.address) missing.push_back(c.name);
  }
  if (!missing.empty()) return fail("plugin", "the plug-in lacks counters", missing);
  g_counters_resolved = true;

  // The device, its stream and the module.
  if (o.gpu_fuel) ::setenv(NUVO_GPU_FUEL_BUDGET_ENV, std::to_string(*o.gpu_fuel).c_str(), 1);
  progress("creating the context");
  auto ctx_r = safe::CudaContext::create(0);
  if (!ctx_r) return fail("device", ctx_r.error().to_string());
  ombrix::Handle<safe::CudaContext> ctx = std::move(ctx_r).value();
  if (o.memory_limit) ctx->enable_memory_tracking(*o.memory_limit);
  DeviceProperties props{};
  {
    auto name = ctx->name();
    std::strncpy(props.name, name ? name->c_str() : "unknown", sizeof props.name - 1);
    props.ordinal = static_cast<std::uint32_t>(ctx->ordinal());
    namespace sys = ombrix::driver::sys;
    auto attr = [&](sys::CUdevice_attribute a) {
      auto v = ctx->attribute(a);
      return v ? *v : -1;
    };
    props.compute_capability_major = attr(sys::CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR);
    props.compute_capability_minor = attr(sys::CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR);
    props.multiprocessor_count = attr(sys::CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT);
    std::size_t total = 0;
    if (sys::loaded::cuDeviceTotalMem_v2(&total, ctx->device_handle()) == 0)
      props.total_memory = total;
  }
  send({{"event", "device"},
        {"name", props.name},
        {"ordinal", props.ordinal},
        {"compute_capability", std::to_string(props.compute_capability_major) + "." +
                                   std::to_string(props.compute_capability_minor)},
        {"multiprocessors", props.multiprocessor_count},
        {"total_memory", props.total_memory},
        {"fuel_check_stream", o.gpu_fuel.has_value()},
        {"memory_limit", o.memory_limit ? json(*o.memory_limit) : json(nullptr)}});
  ombrix::Handle<safe::CudaStream> stream =
      o.gpu_fuel ? ctx->fuel_check_stream() : ctx->default_stream();
  progress("loading the module " + o.module);
  auto module_r = ctx->load_module(safe::Ptx::from_file(o.module));
  if (!module_r) return fail("module", module_r.error().to_string());
  ombrix::Handle<safe::CudaModule> module = std::move(module_r).value();
  if (o.gpu_fuel) write_gpu_fuel_budget(*module, *o.gpu_fuel);

  // The instance.
  const vs::GenerationPlan plan = vs::plan_generation(o.seed, o.track);
  progress("generating the instance (" + std::to_string(plan.sizes.num_queries) + " queries, " +
           std::to_string(plan.sizes.database_size) + " database vectors)");
  auto t_gen = std::chrono::steady_clock::now();
  auto challenge_r = vs::Challenge::generate_instance(o.seed, o.track, module, stream);
  if (!challenge_r) return fail("generation", challenge_r.error());
  vs::Challenge& challenge = *challenge_r;
  const double generation_seconds = seconds_since(t_gen);
  const std::uint64_t instance_bytes =
      (challenge.d_database_vectors.num_bytes() + challenge.d_query_vectors.num_bytes());
  send({{"event", "instance"},
        {"num_queries", challenge.num_queries},
        {"vector_dims", challenge.vector_dims},
        {"database_size", challenge.database_size},
        {"num_clusters", plan.num_clusters},
        {"bytes", instance_bytes},
        {"generation_seconds", generation_seconds}});

  // Reference answers, scored by the same evaluation as the algorithm's answer.
  if (o.references) {
    progress("computing reference answers (exact nearest neighbours by brute force)");
    auto t_ref = std::chrono::steady_clock::now();
    auto db = stream->memcpy_dtov(challenge.d_database_vectors);
    auto qs = stream->memcpy_dtov(challenge.d_query_vectors);
    if (!db || !qs) return fail("reference", (!db ? db.error() : qs.error()).to_string());
    const vs::Solution exact{exact_nearest(*db, *qs, challenge.vector_dims)};
    std::uint64_t key = 0;
    for (int i = 0; i < 8; ++i) key |= std::uint64_t{o.seed[i]} << (8 * i);
    const vs::Solution random{random_answer(key, challenge.num_queries, challenge.database_size)};
    auto exact_score = challenge.evaluate_average_distance(exact, module, stream);
    auto random_score = challenge.evaluate_average_distance(random, module, stream);
    if (!exact_score) return fail("reference", exact_score.error());
    if (!random_score) return fail("reference", random_score.error());
    send({{"event", "reference"},
          {"exact", *exact_score},
          {"random", *random_score},
          {"seconds", seconds_since(t_ref)}});
  }

  // The call.
  Submissions submissions;
  nuvo_text text{NUVO_TEXT_ABSENT, nullptr, 0};
  if (o.hyperparameters) {
    const std::string& h = *o.hyperparameters;
    text.capacity = h.size();
    text.length = h.size();
    text.data = h.empty() ? nullptr : static_cast<std::uint8_t*>(std::malloc(h.size()));
    if (!h.empty()) std::memcpy(text.data, h.data(), h.size());
  }
  __atomic_store_n(static_cast<std::int64_t*>(g_counters[0].address), o.fuel, __ATOMIC_RELAXED);
  send({{"event", "call"}, {"fuel_budget", o.fuel}});
  send(read_counters("before"));
  progress("calling entry_point");
  const std::uint64_t device_memory_before = ctx->get_device_memory_usage();
  auto t_call = std::chrono::steady_clock::now();
  const nuvo_result r = entry(reinterpret_cast<const nuvo_challenge*>(&challenge), &submissions,
                              &kSubmitOps, &text,
                              reinterpret_cast<nuvo_handle_block*>(ombrix::Handle(module).into_raw()),
                              reinterpret_cast<nuvo_handle_block*>(ombrix::Handle(stream).into_raw()),
                              &props);
  const double call_seconds = seconds_since(t_call);
  send(read_counters("after"));

  json result = {{"event", "result"}, {"call_seconds", call_seconds},
                 {"device_memory_before", device_memory_before},
                 {"device_memory_after", ctx->get_device_memory_usage()},
                 {"submissions", submissions.count}};
  if (r == NUVO_OK) {
    result["ok"] = true;
  } else {
    std::vector<std::string> causes;
    result["ok"] = false;
    result["error"] = plugin_error_text(r, &causes);
    result["causes"] = causes;
  }
  if (submissions.last_error) result["submission_error"] = *submissions.last_error;
  if (submissions.last) {
    progress("evaluating the submitted solution");
    result["solution_text"] = vs::encode_solution(*submissions.last);
    auto score = challenge.evaluate_average_distance(*submissions.last, module, stream);
    if (score) result["score"] = *score;
    else result["evaluation_error"] = vs::error_text(score.error());
  }
  send(result);
  g_job_done = true;
  return 0;
}

}  // namespace nuvo_run
