// nuvo-run: generates a vector search instance, runs a plug-in's entry_point on it in a
// child process and reports the outcome, the plug-in's counters and reference scores.
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "install_layout.hpp"
#include "job.hpp"
#include "options.hpp"
#include "report.hpp"

#ifndef NUVO_RUN_SIMDEV_DIR
#define NUVO_RUN_SIMDEV_DIR ""
#endif

namespace {
using nlohmann::json;
using namespace nuvo_run;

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

constexpr std::size_t kMaxEventLine = std::size_t{1} << 20;
constexpr std::size_t kMaxEvents = 10000;

ChildOutcome run_child(const Options& o) {
  ChildOutcome out;
  int report[2], output[2], errors[2];
  if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 ||
      ::pipe2(errors, O_CLOEXEC) != 0) {
    std::perror("nuvo-run: pipe");
    std::exit(2);
  }
  std::cout.flush();
  std::cerr.flush();
  const pid_t parent = ::getpid();
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("nuvo-run: fork");
    std::exit(2);
  }
  if (pid == 0) {
    // The child and whatever it starts form one group the runner can end at once, and the
    // child dies with the runner (it holds the device).
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    ::close(report[0]);
    ::close(output[0]);
    ::close(errors[0]);
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(errors[1], STDERR_FILENO);
    ::close(output[1]);
    ::close(errors[1]);
    // Whatever else the runner was started with (a caller's pipes, files) is not the
    // plug-in's to write into.
    ::close_range(3, static_cast<unsigned>(report[1]) - 1, 0);
    ::close_range(static_cast<unsigned>(report[1]) + 1, ~0u, 0);
    int status = 1;
    try {
      status = run_job(o, report[1]);
    } catch (const std::exception& e) {
      // A fault of the runner's own side (e.g. a missing NVIDIA library): report it.
      const json failure = {{"event", "failure"}, {"stage", "runner"}, {"message", e.what()},
                            {"causes", json::array()}, {"refused", false}};
      const std::string line = failure.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
      if (::write(report[1], line.data(), line.size()) < 0) status = 1;
      status = 1;
    }
    std::fflush(stdout);
    std::exit(status);
  }
  ::setpgid(pid, pid);  // also here, so the group exists before either side goes on
  ::close(report[1]);
  ::close(output[1]);
  ::close(errors[1]);

  std::string pending;
  pollfd fds[3] = {{report[0], POLLIN, 0}, {output[0], POLLIN, 0}, {errors[0], POLLIN, 0}};
  CappedText sinks[3] = {{nullptr, nullptr},
                         {&out.stdout_text, &out.stdout_bytes},
                         {&out.stderr_text, &out.stderr_bytes}};
  int open_fds = 3;
  char buf[65536];
  int status = 0;
  bool reaped = false;
  // Plug-in time as the child reports it; the child's own watchdog ends an overlong call,
  // and this is the backstop if the plug-in has disabled it.
  const double backstop = effective_timeout(o) + 5.0;
  double plugin_seconds = 0;
  std::optional<std::chrono::steady_clock::time_point> plugin_since;
  auto plugin_time = [&] {
    return plugin_seconds +
           (plugin_since ? std::chrono::duration<double>(std::chrono::steady_clock::now() - *plugin_since).count()
                         : 0.0);
  };
  // Reads until the child has closed every pipe. Its death closes its ends whatever ends
  // it, but a process it started may have inherited them: so the loop also reaps the
  // child as it goes, and once the child is gone it takes only what is already written.
  while (open_fds > 0) {
    const int ready = ::poll(fds, 3, reaped ? 0 : 100);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (!reaped && !out.killed && plugin_time() > backstop) {
      ::kill(-pid, SIGKILL);
      out.killed = true;
    }
    if (ready == 0) {
      if (reaped) break;  // the child is gone and nothing more is waiting
      for (;;) {
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) reaped = true;
        if (w >= 0 || errno != EINTR) break;
      }
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[k].fd);
        fds[k].fd = -1;
        --open_fds;
        continue;
      }
      if (k > 0) {
        sinks[k].add(buf, static_cast<std::size_t>(n));
        continue;
      }
      // The child's events are short lines, and few: anything else was written into the
      // pipe by the plug-in (it shares the process) and is not kept beyond these bounds.
      pending.append(buf, static_cast<std::size_t>(n));
      if (pending.size() > kMaxEventLine && pending.find('\n') == std::string::npos) pending.clear();
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        if (nl > kMaxEventLine || out.events.size() >= kMaxEvents) {
          pending.erase(0, nl + 1);
          continue;
        }
        json e = json::parse(pending.substr(0, nl), nullptr, false);
        pending.erase(0, nl + 1);
        if (e.is_discarded()) continue;
        const std::string kind = e.value("event", "");
        if (kind == "progress") {
          out.last_step = e.value("text", "");
          if (!o.quiet) std::cerr << "nuvo-run: " << out.last_step << " ..." << std::endl;
          continue;
        }
        if (kind == "phase") {
          if (e.value("plugin", false)) {
            plugin_since = std::chrono::steady_clock::now();
            out.in_plugin = e.value("what", "");
          } else {
            plugin_seconds = plugin_time();
            plugin_since.reset();
            out.in_plugin.clear();
          }
          continue;
        }
        out.events.push_back(std::move(e));
      }
    }
  }
  for (int k = 0; k < 3; ++k)
    if (fds[k].fd >= 0) ::close(fds[k].fd);
  while (!reaped && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Whatever the child started and left behind goes with it.
  ::kill(-pid, SIGKILL);
  out.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  out.plugin_seconds = plugin_time();
  if (WIFEXITED(status)) {
    out.exited = true;
    out.status = WEXITSTATUS(status);
  } else {
    out.status = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  }
  return out;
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
  if (o.device == Device::Simulated) ensure_simdev_first(argv);

  const ChildOutcome child = run_child(o);
  const json report = build_report(job_description(o), child);
  if (o.json) std::cout << report.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
  else if (o.plugin_help && report.value("outcome", "") == "help") {
    std::cout << report.value("help", "");
    if (!o.quiet && report.contains("counters") && report["counters"].contains("fuel_used"))
      std::cerr << "nuvo-run: help used " << report["counters"]["fuel_used"].dump() << " of "
                << o.fuel << " fuel" << std::endl;
  } else {
    std::cout << render_table(report);
  }
  return exit_status_of(report.value("outcome", ""));
}
