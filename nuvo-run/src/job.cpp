#include "job.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "device_memory.hpp"
#include "elf_check.hpp"
#include "finalize_object.hpp"
#include "nuvo/device_properties.h"
#include "nuvo/plugin.h"
#include "nuvo_challenges/vector_search/challenge.hpp"
#include "nuvo_challenges/vector_search/instance.hpp"
#include "nuvo_challenges/vector_search/solution.hpp"
#include "ombrix/driver/safe/core.hpp"
#include "ombrix/driver/safe/link.hpp"
#include "ombrix/driver/safe/module.hpp"
#include "ombrix/driver/sys/sys.hpp"
#include "reference.hpp"

namespace nuvo_run {
namespace vs = nuvo_challenges::vector_search;
namespace safe = ombrix::driver::safe;
namespace sys = ombrix::driver::sys;
using nlohmann::json;

namespace {

// ---- reporting to the parent ----
int g_fd = -1;
std::mutex g_write_mu;

void send(const json& event) {
  // Texts from the plug-in, paths and options may hold any bytes: bad UTF-8 is replaced,
  // never thrown about.
  // Each event starts a line of its own, so bytes the plug-in may have written into this
  // pipe (it shares the process) end before the event instead of swallowing it.
  const std::string line = "\n" + event.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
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
void warning(const std::string& text) { send({{"event", "warning"}, {"text", text}}); }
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
constexpr int kOmbrixFuelUsed = 5;
constexpr int kOmbrixDeviceMemoryUsed = 7;

std::uint64_t counter_value(int i) {
  return __atomic_load_n(static_cast<std::uint64_t*>(g_counters[i].address), __ATOMIC_RELAXED);
}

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

// ---- plug-in time: a watchdog ends the process when the plug-in's code (loading and the
// call) has run longer than the timeout. A metered loop without returns is never stopped
// by fuel, so this is what bounds it. ----
constexpr int kTimedOutStatus = 124;
std::atomic<bool> g_in_plugin{false};
std::atomic<std::int64_t> g_plugin_since_ns{0};
std::atomic<std::int64_t> g_plugin_used_ns{0};
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
void enter_plugin(const char* what) {
  send({{"event", "phase"}, {"plugin", true}, {"what", what}});
  g_plugin_since_ns = now_ns();
  g_in_plugin = true;
}
void leave_plugin(const char* what) {
  g_in_plugin = false;
  g_plugin_used_ns += now_ns() - g_plugin_since_ns.load();
  send({{"event", "phase"}, {"plugin", false}, {"what", what}});
}
void start_watchdog(double timeout_seconds) {
  const auto limit_ns = static_cast<std::int64_t>(timeout_seconds * 1e9);
  std::thread([limit_ns, timeout_seconds] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!g_in_plugin.load()) continue;
      const std::int64_t used = g_plugin_used_ns.load() + (now_ns() - g_plugin_since_ns.load());
      if (used <= limit_ns) continue;
      send({{"event", "timeout"}, {"seconds", timeout_seconds}});
      if (g_counters_resolved.load()) send(read_counters("timeout"));
      g_job_done = true;
      std::fflush(stdout);
      ::_exit(kTimedOutStatus);
    }
  }).detach();
}

int fail(const std::string& stage, const std::string& message,
         std::vector<std::string> causes = {}, bool refused = false, const std::string& log = {}) {
  json e = {{"event", "failure"}, {"stage", stage}, {"message", message}, {"causes", causes},
            {"refused", refused}};
  if (!log.empty()) e["log"] = log;
  send(e);
  return 1;
}
int fail(const std::string& stage, const vs::Error& e) {
  return fail(stage, std::string(e.message()), vs::error_causes(e));
}
int refuse(const std::string& stage, const std::string& message, const std::string& log = {}) {
  return fail(stage, message, {}, true, log);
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
// passes it on unread). A field whose query failed is 0 (the name empty) and the report
// carries a warning: no made-up value.
using nuvo::DeviceProperties;

std::string plugin_error_text(nuvo_result r, std::vector<std::string>* causes) {
  auto* e = nuvo_result_error(r);
  std::string message = e->ops->message(e, nullptr);
  for (const nuvo_error* c = e->ops->source(e); c; c = c->ops->source(c))
    causes->push_back(c->ops->message(c, nullptr));
  e->ops->release(e);
  return message;
}

// The whole of a regular file (a FIFO, device or directory is refused before it can block),
// at most `cap` bytes. Empty `why` on success.
std::vector<char> read_regular_file(const std::string& path, std::size_t cap, std::string* why) {
  std::vector<char> bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *why = "cannot open '" + path + "': " + std::strerror(errno);
    return bytes;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *why = "'" + path + "' is not a regular file";
    return bytes;
  }
  if (static_cast<std::uint64_t>(st.st_size) > cap) {
    ::close(fd);
    *why = "'" + path + "' is larger than " + std::to_string(cap >> 20) + " MiB";
    return bytes;
  }
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done != bytes.size()) *why = "'" + path + "' could not be read whole";
  return bytes;
}
constexpr std::size_t kMaxModuleBytes = std::size_t{512} << 20;

}  // namespace

int run_job(const Options& o, int report_fd) {
  g_fd = report_fd;
  std::atexit(on_exit);
  start_watchdog(effective_timeout(o));
  // The driver's own count and limit of device memory, in force before any plug-in code runs.
  std::string memory_why;
  DriverMemory driver_memory = DriverMemory::start(o.device, o.memory_limit, &memory_why);
  if (!memory_why.empty()) return fail("device", memory_why);

  // The plug-in: its header is read before dlopen runs any of its code.
  progress("loading the plug-in " + o.plugin);
  if (const std::string problem = plugin_file_problem(o.plugin); !problem.empty())
    return refuse("plugin", problem);
  // A path without '/' would be searched on the library path: name the file itself.
  const std::string plugin_path = o.plugin.find('/') == std::string::npos ? "./" + o.plugin : o.plugin;
  enter_plugin("loading");
  void* lib = ::dlopen(plugin_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  leave_plugin("loading");
  if (!lib) return refuse("plugin", std::string("cannot load the plug-in: ") + ::dlerror());
  auto entry = reinterpret_cast<nuvo_entry_point_fn>(::dlsym(lib, "entry_point"));
  if (!entry) return refuse("plugin", "the plug-in exports no entry_point");
  std::vector<std::string> missing;
  for (Counter& c : g_counters) {
    c.address = ::dlsym(lib, c.name);
    if (!c.address) missing.push_back(c.name);
  }
  if (!missing.empty()) return fail("plugin", "the plug-in lacks counters", missing, true);
  g_counters_resolved = true;

  if (o.plugin_help) {
    auto help = reinterpret_cast<void (*)()>(::dlsym(lib, "help"));
    if (!help) return refuse("plugin", "the plug-in exports no help");
    // The help is metered code like the call and gets the same budget: the load-time
    // value would end a help that prints a long text through the metered writer.
    __atomic_store_n(static_cast<std::int64_t*>(g_counters[0].address), o.fuel, __ATOMIC_RELAXED);
    send({{"event", "help_call"}, {"fuel_budget", o.fuel}});
    send(read_counters("before"));
    progress("calling help");
    enter_plugin("help");
    help();
    std::fflush(stdout);
    leave_plugin("help");
    send(read_counters("after"));
    send({{"event", "help"}});
    g_job_done = true;
    return 0;
  }

  // The device.
  progress("creating the context");
  auto ctx_r = safe::CudaContext::create(0);
  if (!ctx_r) return fail("device", ctx_r.error().to_string());
  ombrix::Handle<safe::CudaContext> ctx = std::move(ctx_r).value();
  if (o.memory_limit) ctx->enable_memory_tracking(*o.memory_limit);
  driver_memory.context_ready();
  DeviceProperties props{};
  json device = {{"event", "device"}};
  {
    auto name = ctx->name();
    if (name) {
      std::strncpy(props.name, name->c_str(), sizeof props.name - 1);
      device["name"] = *name;
    } else {
      warning("device name unknown: " + name.error().to_string());
      device["name"] = nullptr;
    }
    props.ordinal = static_cast<std::uint32_t>(ctx->ordinal());
    auto attr = [&](sys::CUdevice_attribute a, const char* what) -> std::optional<int> {
      auto v = ctx->attribute(a);
      if (v) return *v;
      warning(std::string(what) + " unknown: " + v.error().to_string());
      return std::nullopt;
    };
    const auto major = attr(sys::CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR, "compute capability");
    const auto minor = major ? attr(sys::CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR, "compute capability")
                             : std::nullopt;
    const auto sms = attr(sys::CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT, "multiprocessor count");
    if (major && minor) {
      props.compute_capability_major = *major;
      props.compute_capability_minor = *minor;
      device["compute_capability"] = std::to_string(*major) + "." + std::to_string(*minor);
    } else {
      device["compute_capability"] = nullptr;
    }
    props.multiprocessor_count = sms.value_or(0);
    device["multiprocessors"] = sms ? json(*sms) : json(nullptr);
    std::size_t total = 0;
    if (const auto st = sys::loaded::cuDeviceTotalMem_v2(&total, ctx->device_handle()); st == 0) {
      props.total_memory = total;
      device["total_memory"] = total;
    } else {
      warning("total device memory unknown: " +
              ombrix::driver::DriverError(static_cast<sys::CUresult>(st)).to_string());
      device["total_memory"] = nullptr;
    }
  }
  device["ordinal"] = props.ordinal;
  device["fuel_check_stream"] = o.gpu_fuel.has_value();
  device["memory_limit"] = o.memory_limit ? json(*o.memory_limit) : json(nullptr);
  send(device);

  // The runner's own challenge module: generation and scoring use it and nothing else.
  progress("loading the challenge module " + o.challenge_module);
  std::string why;
  std::vector<char> challenge_bytes = read_regular_file(o.challenge_module, kMaxModuleBytes, &why);
  if (!why.empty()) return fail("challenge module", why);
  auto challenge_module_r = ctx->load_module(safe::Ptx::compiled(std::move(challenge_bytes)));
  if (!challenge_module_r) return fail("challenge module", challenge_module_r.error().to_string());
  ombrix::Handle<safe::CudaModule> challenge_module = std::move(challenge_module_r).value();

  // The module handed to the plug-in: the trusted finalize object linked with the
  // algorithm's kernels, so a second finalize_kernel (or fuel global) is a link error.
  const std::string algorithm_module =
      o.module ? *o.module : kernels_beside(o.plugin, o.device);
  progress(algorithm_module.empty() ? std::string("composing the algorithm's module (no kernels of its own)")
                                    : "composing the algorithm's module with " + algorithm_module);
  const sys::CUjitInputType input_type =
      o.device == Device::Gpu ? sys::CU_JIT_INPUT_PTX : sys::CU_JIT_INPUT_LIBRARY;
  std::vector<char> finalize_bytes = read_regular_file(o.finalize_object, kMaxModuleBytes, &why);
  if (!why.empty()) return fail("finalize object", why);
  // The budget and the address of the checks' running total (a buffer of the runner's) go
  // into the trusted object's own bytes, out of the plug-in's reach by any name.
  auto fuel_total_r = FuelTotalSlot::allocate();
  if (!fuel_total_r) return fail("finalize object", "the fuel checks' total: " + fuel_total_r.error().to_string());
  const FuelTotalSlot fuel_total = std::move(fuel_total_r).value();
  finalize_bytes = finalize_object_for_run(
      std::move(finalize_bytes), o.device == Device::Gpu ? FinalizeForm::Ptx : FinalizeForm::SimObject,
      {o.gpu_fuel.value_or(~std::uint64_t{0}), fuel_total.address()}, &why);
  if (!why.empty()) return fail("finalize object", why);
  std::vector<char> algorithm_bytes;
  if (!algorithm_module.empty()) {
    algorithm_bytes = read_regular_file(algorithm_module, kMaxModuleBytes, &why);
    if (!why.empty()) return refuse("algorithm module", why);
    if (o.device == Device::Gpu)
      if (const std::string p = ptx_reserved_name_problem({algorithm_bytes.data(), algorithm_bytes.size()}); !p.empty())
        return refuse("algorithm module", p);
  }
  if (o.device == Device::Gpu) {
    // PTX goes to the linker as text ending in its NUL.
    finalize_bytes.push_back('\0');
    if (!algorithm_bytes.empty()) algorithm_bytes.push_back('\0');
  }
  ombrix::Handle<safe::CudaModule> module;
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
  send({{"event", "trust"},
        {"trusted", !o.challenge_module_given},
        {"challenge_module", o.challenge_module},
        {"challenge_module_given", o.challenge_module_given},
        {"finalize_object", o.finalize_object},
        {"algorithm_module", algorithm_module.empty() ? json(nullptr) : json(algorithm_module)},
        {"link_log", link_info}});

  // The instance, on the runner's own plain stream.
  ombrix::Handle<safe::CudaStream> runner_stream = ctx->default_stream();
  const vs::GenerationPlan plan = vs::plan_generation(o.seed, o.track);
  progress("generating the instance (" + std::to_string(plan.sizes.num_queries) + " queries, " +
           std::to_string(plan.sizes.database_size) + " database vectors)");
  auto t_gen = std::chrono::steady_clock::now();
  auto challenge_r = vs::Challenge::generate_instance(o.seed, o.track, challenge_module, runner_stream);
  if (!challenge_r) return fail("generation", challenge_r.error());
  vs::Challenge& challenge = *challenge_r;
  if (auto r = ctx->synchronize(); !r) return fail("generation", r.error().to_string());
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
    const ReferenceCost cost =
        estimate_reference(challenge.num_queries, challenge.database_size, challenge.vector_dims);
    if (const std::string warning = reference_warning(cost); !warning.empty()) progress(warning);
    progress(cost.uses_blas ? "computing reference answers (exact nearest neighbours: BLAS "
                              "products, exact re-ranking)"
                            : "computing reference answers (exact nearest neighbours)");
    auto t_ref = std::chrono::steady_clock::now();
    auto db = runner_stream->memcpy_dtov(challenge.d_database_vectors);
    auto qs = runner_stream->memcpy_dtov(challenge.d_query_vectors);
    if (!db || !qs) return fail("reference", (!db ? db.error() : qs.error()).to_string());
    // A bar every few seconds once the reference runs long enough to need one.
    auto last_bar = std::chrono::steady_clock::now();
    const ReferenceProgress bar = [&](double done) {
      const auto now = std::chrono::steady_clock::now();
      if (now - last_bar < std::chrono::seconds(3) || done >= 1.0) return;
      last_bar = now;
      constexpr int kWidth = 30;
      const int filled = static_cast<int>(done * kWidth);
      const double elapsed = seconds_since(t_ref);
      progress("reference [" + std::string(filled, '#') + std::string(kWidth - filled, '.') +
               "] " + std::to_string(static_cast<int>(done * 100)) + "%, about " +
               std::to_string(static_cast<int>(elapsed / std::max(done, 1e-6) - elapsed)) +
               " s left");
    };
    // SIMDEV_THREADS bounds the reference as it bounds the device, so runners started side
    // by side do not each take the whole machine.
    const unsigned reference_thread_count = reference_threads();
    const vs::Solution exact{exact_nearest(*db, *qs, challenge.vector_dims, reference_thread_count, bar)};
    std::uint64_t key = 0;
    for (int i = 0; i < 8; ++i) key |= std::uint64_t{o.seed[i]} << (8 * i);
    const vs::Solution random{random_answer(key, challenge.num_queries, challenge.database_size)};
    auto exact_score = challenge.evaluate_average_distance(exact, challenge_module, runner_stream);
    auto random_score = challenge.evaluate_average_distance(random, challenge_module, runner_stream);
    if (!exact_score) return fail("reference", exact_score.error());
    if (!random_score) return fail("reference", random_score.error());
    send({{"event", "reference"},
          {"exact", *exact_score},
          {"random", *random_score},
          {"seconds", seconds_since(t_ref)},
          {"threads", reference_thread_count},
          {"blas_threads", blas_threads()}});
  }

  // The call.
  ombrix::Handle<safe::CudaStream> stream =
      o.gpu_fuel ? ctx->fuel_check_stream() : ctx->default_stream();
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
  driver_memory.before_call();
  auto t_call = std::chrono::steady_clock::now();
  enter_plugin("call");
  const nuvo_result r = entry(reinterpret_cast<const nuvo_challenge*>(&challenge), &submissions,
                              &kSubmitOps, &text,
                              reinterpret_cast<nuvo_handle_block*>(ombrix::Handle(module).into_raw()),
                              reinterpret_cast<nuvo_handle_block*>(ombrix::Handle(stream).into_raw()),
                              &props);
  leave_plugin("call");
  const double call_seconds = seconds_since(t_call);
  send(read_counters("after"));
  send(driver_memory.after_call(counter_value(kOmbrixDeviceMemoryUsed)));
  send({{"event", "returned"}});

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
  // Failures of the plug-in's releases are stored in the context; this is where they show.
  if (auto pending = ctx->check_err(); !pending) {
    result["pending_error"] = pending.error().to_string();
    warning("a release failed during the call (device memory may be leaked): " +
            pending.error().to_string());
  }

  // GPU fuel of the whole call: what the checks saw (the trusted finalize_kernel's running
  // total) plus what was charged after the last check.
  {
    const std::uint64_t since_last = counter_value(kOmbrixFuelUsed);
    auto seen = fuel_total.read();
    if (!seen && o.gpu_fuel)
      return fail("gpu fuel", "the fuel checks' total could not be read back: " + seen.error().to_string());
    const std::uint64_t checked = seen ? *seen : 0;
    const std::uint64_t used = checked + since_last < checked ? ~std::uint64_t{0} : checked + since_last;
    send({{"event", "gpu_fuel"},
          {"used", used},
          {"seen_by_checks", seen ? json(*seen) : json(nullptr)},
          {"since_last_check", since_last},
          {"budget", o.gpu_fuel ? json(*o.gpu_fuel) : json(nullptr)},
          {"saturated", used == ~std::uint64_t{0}},
          // A saturated total is over any budget: it stands for more than can be counted.
          {"over_budget", o.gpu_fuel && (used > *o.gpu_fuel || used == ~std::uint64_t{0})}});
  }

  if (submissions.last_error) result["submission_error"] = *submissions.last_error;
  if (submissions.last) {
    progress("evaluating the submitted solution");
    result["solution_text"] = vs::encode_solution(*submissions.last);
    auto score = challenge.evaluate_average_distance(*submissions.last, challenge_module, runner_stream);
    if (score) result["score"] = *score;
    else result["evaluation_error"] = vs::error_text(score.error());
  }
  send(result);

  // The runner's handles go too; anything they leave pending is reported.
  module = {};
  stream = {};
  if (auto pending = ctx->check_err(); !pending)
    warning("a release failed after the call: " + pending.error().to_string());
  g_job_done = true;
  return 0;
}

}  // namespace nuvo_run
