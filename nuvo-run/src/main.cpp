// nuvo-run: generates a vector search instance, runs a plug-in's entry_point on it and
// reports the outcome, the plug-in's counters and reference scores.
//
// Three processes: this one (no device) decides the run; a trusted helper it starts
// (trusted.hpp) generates the instance, computes the references and scores the answer; the
// plug-in's process (job.hpp), started contained (containment.hpp), is the only one that
// loads the plug-in, and talks back only through the strict channel (channel.hpp). Time
// is this process's: one limit from the start of the plug-in's process to its end.
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "channel.hpp"
#include "containment.hpp"
#include "elf_check.hpp"
#include "install_layout.hpp"
#include "instance_file.hpp"
#include "job.hpp"
#include "nuvo_challenges/vector_search/solution.hpp"
#include "nuvo_challenges/vector_search/track.hpp"
#include "options.hpp"
#include "report.hpp"
#include "runner_files.hpp"
#include "trusted.hpp"

#ifndef NUVO_RUN_SIMDEV_DIR
#define NUVO_RUN_SIMDEV_DIR ""
#endif

namespace {
using nlohmann::json;
using namespace nuvo_run;
namespace vs = nuvo_challenges::vector_search;
using Clock = std::chrono::steady_clock;

// The simulated device's stand-ins must come first on the library path when the process
// starts (the loader reads LD_LIBRARY_PATH once), so the runner re-executes itself with it.
void ensure_simdev_first(char** argv) {
  const std::string dir = companion(NUVO_RUN_SIMDEV_DIR, "simdev");
  if (dir.empty() || std::getenv("NUVO_RUN_REEXECED")) return;
  const char* cur = std::getenv("LD_LIBRARY_PATH");
  const std::string path = cur ? cur : "";
  if (path == dir || path.rfind(dir + ":", 0) == 0) return;
  const std::string next = path.empty() ? dir : dir + ":" + path;
  ::setenv("LD_LIBRARY_PATH", next.c_str(), 1);
  ::setenv("NUVO_RUN_REEXECED", "1", 1);
  ::execv("/proc/self/exe", argv);
  // Could not re-execute: go on, the caller's library path decides.
}

json job_description(const Options& o) {
  return {{"plugin", o.plugin},
          {"algorithm", o.algorithm ? json(*o.algorithm) : json(nullptr)},
          {"module", o.module ? json(*o.module) : json(nullptr)},
          {"challenge_module", o.challenge_module},
          {"device", o.device == Device::Gpu ? "gpu" : "sim"},
          {"track", o.track_text},
          {"seed", seed_hex(o.seed)},
          {"fuel", o.fuel},
          {"gpu_fuel", o.gpu_fuel ? json(*o.gpu_fuel) : json(nullptr)},
          {"memory_limit", o.memory_limit ? json(*o.memory_limit) : json(nullptr)},
          {"timeout_seconds", effective_timeout(o)},
          {"containment", o.containment == containment::Mode::Standard ? "standard" : "none"},
          {"hyperparameters", o.hyperparameters ? json(*o.hyperparameters) : json(nullptr)}};
}

// What a plug-in writes is kept up to the cap; the rest is counted and dropped, so a
// flood costs the runner no memory.
struct CappedText {
  std::string* text;
  std::uint64_t* total;
  void add(const char* p, std::size_t n) {
    *total += n;
    if (text->size() < kOutputCap) text->append(p, std::min(n, kOutputCap - text->size()));
  }
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The settings of the simulated device and of the runner's own libraries pass into the
// plug-in's process; nothing else of the caller's environment does.
std::vector<std::pair<std::string, std::string>> minimal_environment() {
  std::vector<std::pair<std::string, std::string>> env = {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"},
                                                          {"HOME", "/nonexistent"}, {"TMPDIR", "/tmp"}};
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = kv.substr(0, eq);
    if (name.rfind("SIMDEV_", 0) == 0 || name == "LD_LIBRARY_PATH" || name.rfind("CUDA_", 0) == 0 ||
        name == "OPENBLAS_NUM_THREADS")
      env.emplace_back(name, kv.substr(eq + 1));
  }
  return env;
}

// Everything one run holds, phase to phase.
struct Run {
  const Options& o;
  ChildOutcome out;
  json device_event;
  nuvo::DeviceProperties props{};
  std::optional<std::vector<std::uint64_t>> answer;
  bool result_seen = false;
  int instance_fd = -1;
  pid_t helper = -1;
  int helper_events = -1;
  int helper_requests = -1;
  std::string helper_pending;
  bool helper_ended = false;

  void progress(const std::string& text) {
    out.last_step = text;
    if (!o.quiet) std::cerr << "nuvo-run: " << text << " ..." << std::endl;
  }
  std::string step_text(channel::Step s) const;
  void start_helper();
  bool read_helper_until(const char* event);  // false when the helper ended or failed first
  void finish_helper();
  void run_plugin_process();
  void take(const channel::Message& m);
};

std::string Run::step_text(channel::Step s) const {
  switch (s) {
    case channel::Step::CreatingContext: return "creating the plug-in process's context";
    case channel::Step::UploadingInstance: return "uploading the instance into the plug-in process";
    case channel::Step::LoadingPlugin: return "loading the plug-in " + o.plugin;
    case channel::Step::ComposingModule: {
      const std::string m = o.module ? *o.module : kernels_beside(o.plugin, o.device);
      return m.empty() ? std::string("composing the algorithm's module (no kernels of its own)")
                       : "composing the algorithm's module with " + m;
    }
    case channel::Step::CallingHelp: return "calling help";
    case channel::Step::CallingEntryPoint: return "calling entry_point";
    case channel::Step::AfterCall: return "reading the call's results";
  }
  return "?";
}

void Run::start_helper() {
  instance_fd = create_instance_fd();
  int events[2], requests[2];
  if (::pipe2(events, O_CLOEXEC) != 0 || ::pipe2(requests, O_CLOEXEC) != 0) {
    std::perror("nuvo-run: pipe");
    std::exit(2);
  }
  std::cout.flush();
  std::cerr.flush();
  const pid_t parent = ::getpid();
  helper = ::fork();
  if (helper < 0) {
    std::perror("nuvo-run: fork");
    std::exit(2);
  }
  if (helper == 0) {
    // The helper holds a device context: it dies with the runner, and its own output goes
    // to standard error so that standard output stays the report alone.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    ::close(events[0]);
    ::close(requests[1]);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    int status = 1;
    try {
      status = run_trusted_helper(o, events[1], requests[0], instance_fd);
    } catch (const std::exception& e) {
      send_line(events[1], {{"event", "failure"}, {"stage", "runner"}, {"message", e.what()},
                            {"causes", json::array()}, {"refused", false}});
    }
    std::fflush(stdout);
    ::_exit(status);
  }
  ::close(events[1]);
  ::close(requests[0]);
  helper_events = events[0];
  helper_requests = requests[1];
}

// The helper is the runner's own code: its lines are read as they come, without a limit
// on its time (a reference for a large track takes long).
bool Run::read_helper_until(const char* wanted) {
  char buf[65536];
  for (;;) {
    for (std::size_t nl; (nl = helper_pending.find('\n')) != std::string::npos;) {
      json e = json::parse(helper_pending.substr(0, nl), nullptr, false);
      helper_pending.erase(0, nl + 1);
      if (e.is_discarded()) continue;
      const std::string kind = e.value("event", "");
      if (kind == "progress") {
        progress(e.value("text", ""));
      } else if (kind == "ready") {
        if (std::string(wanted) == "ready") return true;
      } else {
        if (kind == "device") device_event = e;
        out.events.push_back(e);
        if (kind == "failure") return false;
      }
    }
    const ssize_t n = ::read(helper_events, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      helper_ended = true;
      return false;
    }
    helper_pending.append(buf, static_cast<std::size_t>(n));
  }
}

void Run::finish_helper() {
  if (helper < 0) return;
  if (helper_requests >= 0) {
    std::vector<std::uint64_t> request;
    if (answer) {
      request.push_back(answer->size());
      request.insert(request.end(), answer->begin(), answer->end());
    } else {
      request.push_back(kNoAnswer);
    }
    const char* p = reinterpret_cast<const char*>(request.data());
    std::size_t left = request.size() * sizeof request[0];
    ::signal(SIGPIPE, SIG_IGN);
    while (left > 0) {
      const ssize_t n = ::write(helper_requests, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    close_fd(helper_requests);
  }
  if (!helper_ended) read_helper_until("end");
  close_fd(helper_events);
  int status = 0;
  while (::waitpid(helper, &status, 0) < 0 && errno == EINTR) {
  }
  helper = -1;
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    const bool reported = std::any_of(out.events.begin(), out.events.end(),
                                      [](const json& e) { return e.value("event", "") == "failure"; });
    if (!reported)
      out.events.push_back({{"event", "failure"}, {"stage", "runner"},
                            {"message", "the trusted helper ended with status " +
                                            std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                                            " without a report"},
                            {"causes", json::array()}, {"refused", false}});
  }
}

// The plug-in's process's messages become the report's events. Only these fields pass, of
// the types expected; everything in them is what the plug-in's process says.
void Run::take(const channel::Message& m) {
  using channel::Type;
  auto str = [](const json& b, const char* k) { return b.contains(k) && b[k].is_string() ? b[k] : json(nullptr); };
  switch (m.type) {
    case Type::Step: {
      const auto s = static_cast<channel::Step>(m.code);
      progress(step_text(s));
      out.plugin_step = m.code;
      if (s == channel::Step::CallingEntryPoint) out.events.push_back({{"event", "call"}, {"fuel_budget", o.fuel}});
      if (s == channel::Step::CallingHelp) out.events.push_back({{"event", "help_call"}, {"fuel_budget", o.fuel}});
      break;
    }
    case Type::Containment:
      out.containment = m.body;
      break;
    case Type::Failure: {
      // Once the plug-in's code may have run in that process (the containment report is
      // sent just before it is loaded), a failure frame could be its own: it never stands
      // for a failure of the runner.
      const bool plugin_may_have_run = !out.containment.is_null();
      json causes = json::array();
      if (m.body.contains("causes") && m.body["causes"].is_array())
        for (const json& c : m.body["causes"])
          if (c.is_string()) causes.push_back(c);
      json f = {{"event", "failure"}, {"stage", str(m.body, "stage")}, {"message", str(m.body, "message")},
                {"causes", causes}, {"refused", m.body.value("refused", false) == true || plugin_may_have_run}};
      if (m.body.contains("log") && m.body["log"].is_string()) f["log"] = m.body["log"];
      if (plugin_may_have_run) f["after_plugin_loaded"] = true;
      out.events.push_back(f);
      break;
    }
    case Type::Module:
      out.link_log = m.body.contains("link_log") && m.body["link_log"].is_string() ? m.body["link_log"].get<std::string>()
                                                                                   : std::string();
      break;
    case Type::Counters: {
      static const char* const names[] = {
          "__fuel_remaining",           "__runtime_signature",         "__curr_memory_usage",
          "__max_memory_usage",         "__total_memory_usage",        "__ombrix_fuel_used",
          "__ombrix_runtime_signature", "__ombrix_device_memory_used", "__ombrix_host_memory_used"};
      static const bool is_signed[] = {true, false, true, true, false, false, false, false, false};
      json v = json::object();
      for (std::size_t i = 0; i < channel::kCounterCount; ++i) {
        if (is_signed[i]) v[names[i]] = static_cast<std::int64_t>(m.values[i]);
        else v[names[i]] = m.values[i];
      }
      static const char* const when[] = {"before", "after", "exit"};
      out.events.push_back({{"event", "counters"}, {"when", when[m.code]}, {"values", v}});
      break;
    }
    case Type::Answer:
      answer = m.values;
      break;
    case Type::Result: {
      result_seen = true;
      const json& b = m.body;
      json r = {{"event", "result"}};
      for (const char* k : {"call_seconds"})
        if (b.contains(k) && b[k].is_number()) r[k] = b[k];
      for (const char* k : {"device_memory_before", "device_memory_after", "submissions"})
        if (b.contains(k) && b[k].is_number_unsigned()) r[k] = b[k];
      for (const char* k : {"error", "submission_error", "pending_error", "sync_error"})
        if (b.contains(k) && b[k].is_string()) r[k] = b[k];
      r["ok"] = b.value("ok", false) == true;
      if (b.contains("causes") && b["causes"].is_array()) {
        r["causes"] = json::array();
        for (const json& c : b["causes"])
          if (c.is_string()) r["causes"].push_back(c);
      }
      if (b.contains("exception") && b["exception"].is_object()) {
        out.exception = {{"from", "plug-in"}, {"type", str(b["exception"], "type")},
                         {"message", str(b["exception"], "message")}};
      } else if (!o.plugin_help) {
        out.events.push_back({{"event", "returned"}});
        // GPU fuel of the whole call, as the plug-in's process read it; the verdict is this
        // process's, against the budget it set.
        const std::uint64_t since = b.value("gpu_fuel_since_last_check", std::uint64_t{0});
        const json seen = b.contains("gpu_fuel_seen_by_checks") && b["gpu_fuel_seen_by_checks"].is_number_unsigned()
                              ? b["gpu_fuel_seen_by_checks"] : json(nullptr);
        const std::uint64_t checked = seen.is_null() ? 0 : seen.get<std::uint64_t>();
        const std::uint64_t used = checked + since < checked ? ~std::uint64_t{0} : checked + since;
        // Read after the call, in the plug-in's process: its failure is no verdict on the runner.
        if (b.contains("gpu_fuel_error") && o.gpu_fuel)
          out.events.push_back({{"event", "failure"}, {"stage", "gpu fuel"},
                                {"message", "the fuel checks' total could not be read back: " +
                                                b.value("gpu_fuel_error", std::string())},
                                {"causes", json::array()}, {"refused", true}, {"after_plugin_loaded", true}});
        out.events.push_back({{"event", "gpu_fuel"}, {"used", used}, {"seen_by_checks", seen},
                              {"since_last_check", since},
                              {"budget", o.gpu_fuel ? json(*o.gpu_fuel) : json(nullptr)},
                              {"saturated", used == ~std::uint64_t{0}},
                              // A saturated total is over any budget: it stands for more than
                              // can be counted.
                              {"over_budget", o.gpu_fuel.has_value() &&
                                                  (used > *o.gpu_fuel || used == ~std::uint64_t{0})}});
        if (b.contains("device_memory") && b["device_memory"].is_object()) {
          json figures = {{"event", "device_memory"}};
          for (const auto& [k, v] : b["device_memory"].items())
            if (k.size() < 64 && (v.is_number() || v.is_null() || v.is_boolean() ||
                                  (v.is_string() && v.get_ref<const std::string&>().size() < 1024)))
              figures[k] = v;
          out.events.push_back(figures);
        }
      }
      out.events.push_back(r);
      break;
    }
    case Type::Warning:
      out.events.push_back({{"event", "warning"}, {"text", str(m.body, "text")}});
      break;
    case Type::HelpDone:
      out.events.push_back({{"event", "help"}});
      break;
    case Type::Hello:
      break;
  }
}

void Run::run_plugin_process() {
  int chan[2], output[2], errors[2];
  if (::pipe2(chan, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0) {
    std::perror("nuvo-run: pipe");
    std::exit(2);
  }
  containment::Policy policy;
  policy.mode = o.containment;
  policy.read_only_paths = containment::mapped_library_paths();
  for (const std::string& p : {o.plugin, o.finalize_object, o.module ? *o.module : kernels_beside(o.plugin, o.device)})
    if (!p.empty()) policy.read_only_paths.push_back(p);
  const std::string simdev = companion(NUVO_RUN_SIMDEV_DIR, "simdev");
  if (o.device == Device::Simulated && !simdev.empty()) policy.read_only_paths.push_back(simdev);
  for (const char* d : {"/lib", "/lib64", "/usr/lib", "/usr/lib64", "/etc/ld.so.cache"}) policy.read_only_paths.push_back(d);
  // The driver and its libraries are found on the library path later, by name.
  if (const char* path = std::getenv("LD_LIBRARY_PATH"))
    for (std::string rest = path; !rest.empty();) {
      const auto colon = rest.find(':');
      const std::string dir = rest.substr(0, colon);
      if (!dir.empty() && dir[0] == '/') policy.read_only_paths.push_back(dir);
      rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
    }
  policy.keep_fds = {chan[1], instance_fd};
  policy.environment = minimal_environment();
  policy.gpu_device_nodes = o.device == Device::Gpu;
  // Address space: on the simulated device, device memory is host memory, so the process
  // may map up to twice the machine's memory (the instance's upload and the mapping it is
  // read from, at their largest, fit). Not on a GPU: its driver reserves far more address
  // space than there is memory.
  if (o.device == Device::Simulated) {
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0) policy.address_space_bytes = 2 * static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
  }
  out.environment = json::array();
  for (const auto& [k, v] : policy.environment) out.environment.push_back(k);

  PluginJob job;
  job.options = &o;
  job.channel_fd = chan[1];
  job.instance_fd = instance_fd;
  job.device = props;
  job.policy = &policy;
  std::cout.flush();
  std::cerr.flush();
  const int helper_fds[2] = {helper_events, helper_requests};
  const auto t0 = Clock::now();
  containment::Child child = containment::spawn(policy, [&](containment::Report& report) {
    for (int fd : helper_fds)
      if (fd >= 0) ::close(fd);
    ::close(chan[0]);
    ::close(output[0]);
    ::close(errors[0]);
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(errors[1], STDERR_FILENO);
    ::close(output[1]);
    ::close(errors[1]);
    // Standard input is the operator's (a terminal, a pipe of the caller's): never the plug-in's.
    if (const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC); null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::close(null);
    } else {
      ::close(STDIN_FILENO);
    }
    // The channel and the instance must survive into the body (they were opened to close
    // on exec, which spawn does not do).
    int status = 1;
    try {
      status = nuvo_run::run_plugin_process(job, report);
    } catch (const std::exception& e) {
      // A fault of the harness's own side before the plug-in's code runs (e.g. a missing
      // NVIDIA library): the harness says so.
      channel::send_json(chan[1], channel::Type::Failure,
                         {{"stage", "runner"}, {"message", e.what()}, {"causes", json::array()}, {"refused", false}});
    }
    std::fflush(stdout);
    return status;
  });
  close_fd(chan[1]);
  close_fd(output[1]);
  close_fd(errors[1]);
  close_fd(instance_fd);  // the helper keeps its own descriptor; the parent needs none

  channel::Reader reader(vs::kMaxNumQueries);
  pollfd fds[3] = {{chan[0], POLLIN, 0}, {output[0], POLLIN, 0}, {errors[0], POLLIN, 0}};
  CappedText sinks[3] = {{nullptr, nullptr}, {&out.stdout_text, &out.stdout_bytes}, {&out.stderr_text, &out.stderr_bytes}};
  const double limit = effective_timeout(o);
  const auto deadline = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));
  std::optional<int> status;
  char buf[65536];
  int open_fds = 3;
  // Reads until the process has ended and its pipes are drained, or the limit is reached:
  // the wait is never longer than the limit, whatever the plug-in does or says.
  while (open_fds > 0) {
    if (!status) status = child.wait_until(Clock::now());
    const auto now = Clock::now();
    if (!status && now >= deadline) {
      child.kill_all();
      out.timed_out = true;
      status = child.wait_until(Clock::now() + std::chrono::seconds(10));
      break;
    }
    int wait_ms = 0;
    if (!status)
      wait_ms = static_cast<int>(std::clamp<std::int64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1, 1, 50));
    const int ready = ::poll(fds, 3, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      if (status) break;  // the process is gone and nothing more is waiting
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n <= 0) {
        if (k == 0) reader.finish();
        ::close(fds[k].fd);
        fds[k].fd = -1;
        --open_fds;
        continue;
      }
      if (k > 0) {
        sinks[k].add(buf, static_cast<std::size_t>(n));
        continue;
      }
      reader.feed(buf, static_cast<std::size_t>(n));
      for (const channel::Message& m : reader.take()) take(m);
    }
    if (reader.broken() && !out.violation) {
      // The channel carries nothing trustworthy from here on: the run ends now.
      out.violation = reader.violation();
      child.kill_all();
    }
  }
  for (pollfd& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  // Its pipes may close a moment before it has ended: it is waited for, up to the limit.
  if (!status && !out.violation) {
    status = child.wait_until(deadline);
    if (!status) out.timed_out = true;
  }
  // Whatever the process started and left behind goes with it.
  child.kill_all();
  if (!status) status = child.wait_until(Clock::now() + std::chrono::seconds(10));
  out.plugin_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (status && WIFEXITED(*status)) {
    out.exited = true;
    out.status = WEXITSTATUS(*status);
  } else {
    out.status = status && WIFSIGNALED(*status) ? WTERMSIG(*status) : -1;
  }
  out.killed = out.timed_out || out.violation.has_value();
  if (out.violation || out.timed_out || !result_seen) answer.reset();
}

nuvo::DeviceProperties properties_of(const json& d) {
  nuvo::DeviceProperties p{};
  if (d.contains("name") && d["name"].is_string())
    std::strncpy(p.name, d["name"].get<std::string>().c_str(), sizeof p.name - 1);
  p.ordinal = d.value("ordinal", 0u);
  p.compute_capability_major = d.value("cc_major", 0);
  p.compute_capability_minor = d.value("cc_minor", 0);
  p.multiprocessor_count = d.contains("multiprocessors") && d["multiprocessors"].is_number() ? d["multiprocessors"].get<int>() : 0;
  p.total_memory = d.contains("total_memory") && d["total_memory"].is_number() ? d["total_memory"].get<std::uint64_t>() : 0;
  return p;
}

ChildOutcome run_all(const Options& o) {
  const auto t0 = Clock::now();
  Run run{o, {}, {}, {}, {}, false, -1, -1, -1, -1, {}, false};
  const auto finish = [&] {
    run.out.wall_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return std::move(run.out);
  };
  run.out.started = true;
  if (o.plugin_help) {
    run.run_plugin_process();
    return finish();
  }
  // A plug-in file that cannot be one is refused before any device work.
  if (const std::string problem = plugin_file_problem(o.plugin); !problem.empty()) {
    run.out.events.push_back({{"event", "failure"}, {"stage", "plugin"}, {"message", problem},
                              {"causes", json::array()}, {"refused", true}});
    run.out.exited = true;
    run.out.status = 1;
    run.out.started = false;
    return finish();
  }
  run.start_helper();
  const bool ready = run.read_helper_until("ready");
  if (ready) {
    run.props = properties_of(run.device_event);
    const std::string algorithm_module = o.module ? *o.module : kernels_beside(o.plugin, o.device);
    run.run_plugin_process();
    run.out.events.push_back({{"event", "trust"},
                              {"trusted", !o.challenge_module_given && o.containment == containment::Mode::Standard},
                              {"challenge_module", o.challenge_module},
                              {"challenge_module_given", o.challenge_module_given},
                              {"finalize_object", o.finalize_object},
                              {"algorithm_module", algorithm_module.empty() ? json(nullptr) : json(algorithm_module)},
                              {"link_log", run.out.link_log}});
  } else {
    run.out.started = false;
    run.out.exited = true;
    run.out.status = 1;
  }
  run.finish_helper();
  if (run.answer) run.out.solution_text = vs::encode_solution(vs::Solution{*run.answer});
  return finish();
}

std::string absolute_path(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

std::string runner_dir() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string p(path, static_cast<std::size_t>(n));
  const auto slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  Options o;
  try {
    o = parse_options(args);
  } catch (const std::exception& e) {
    std::cerr << "nuvo-run: " << e.what() << "\n" << usage();
    return 2;
  }
  if (o.help) {
    std::cout << usage();
    return 0;
  }
  if (o.algorithm) {
    const std::vector<std::string> path = plugin_search_path(runner_dir());
    o.plugin = find_algorithm(*o.algorithm, path);
    if (o.plugin.empty()) {
      std::cerr << "nuvo-run: --algorithm " << *o.algorithm << ": no lib" << *o.algorithm
                << ".so in any of these folders:\n";
      for (const std::string& d : path) std::cerr << "  " << d << "\n";
      return 2;
    }
  }
  // The plug-in's process works in a view of its own, not in the caller's folder: every
  // file it is handed is named from the root.
  for (std::string* p : {&o.plugin, &o.challenge_module, &o.finalize_object})
    if (!p->empty()) *p = absolute_path(*p);
  if (o.module) o.module = absolute_path(*o.module);
  if (o.device == Device::Simulated) ensure_simdev_first(argv);
  // The runner's children end with it; a plug-in's process closing its pipes early must not
  // end the runner.
  ::signal(SIGPIPE, SIG_IGN);

  ChildOutcome child;
  try {
    child = run_all(o);
  } catch (const std::exception& e) {
    child = ChildOutcome{};
    child.exited = true;
    child.status = 1;
    child.events.push_back({{"event", "failure"}, {"stage", "runner"}, {"message", e.what()},
                            {"causes", json::array()}, {"refused", false}});
  }
  const json report = build_report(job_description(o), child);
  if (o.json) std::cout << report.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
  else if (o.plugin_help && report.value("outcome", "") == "help") {
    std::cout << report.value("help", "");
    if (!o.quiet && report.contains("counters") && report["counters"].contains("fuel_used"))
      std::cerr << "nuvo-run: help used " << report["counters"]["fuel_used"].dump() << " of " << o.fuel
                << " fuel" << std::endl;
  } else {
    std::cout << render_table(report);
  }
  return exit_status_of(report.value("outcome", ""));
}
