// nuvo-run: generates a vector search instance, runs a plug-in's entry_point on it in a
// child process and reports the outcome, the plug-in's counters and reference scores.
#include <poll.h>
#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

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
          {"module", o.module},
          {"device", o.device == Device::Gpu ? "gpu" : "sim"},
          {"track", o.track_text},
          {"seed", seed_hex(o.seed)},
          {"fuel", o.fuel},
          {"gpu_fuel", o.gpu_fuel ? json(*o.gpu_fuel) : json(nullptr)},
          {"memory_limit", o.memory_limit ? json(*o.memory_limit) : json(nullptr)},
          {"hyperparameters", o.hyperparameters ? json(*o.hyperparameters) : json(nullptr)}};
}

ChildOutcome run_child(const Options& o) {
  ChildOutcome out;
  int report[2], output[2];
  if (::pipe(report) != 0 || ::pipe(output) != 0) {
    std::perror("nuvo-run: pipe");
    std::exit(2);
  }
  std::cout.flush();
  std::cerr.flush();
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("nuvo-run: fork");
    std::exit(2);
  }
  if (pid == 0) {
    ::close(report[0]);
    ::close(output[0]);
    ::dup2(output[1], STDOUT_FILENO);
    ::close(output[1]);
    int status = 1;
    try {
      status = run_job(o, report[1]);
    } catch (const std::exception& e) {
      // A fault of the runner's own side (e.g. a missing NVIDIA library): report it.
      const json failure = {{"event", "failure"}, {"stage", "runner"}, {"message", e.what()},
                            {"causes", json::array()}};
      const std::string line = failure.dump() + "\n";
      if (::write(report[1], line.data(), line.size()) < 0) status = 1;
    }
    std::fflush(stdout);
    std::exit(status);
  }
  ::close(report[1]);
  ::close(output[1]);

  std::string pending;
  pollfd fds[2] = {{report[0], POLLIN, 0}, {output[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[65536];
  int status = 0;
  bool reaped = false;
  // Reads until the child has closed both pipes. Its death closes its ends whatever ends
  // it, but a process it started may have inherited them: so the loop also reaps the
  // child as it goes, and once the child is gone it takes only what is already written.
  while (open_fds > 0) {
    const int ready = ::poll(fds, 2, reaped ? 0 : 200);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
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
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[k].fd);
        fds[k].fd = -1;
        --open_fds;
        continue;
      }
      if (k == 1) {
        out.stdout_text.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        json e = json::parse(pending.substr(0, nl), nullptr, false);
        pending.erase(0, nl + 1);
        if (e.is_discarded()) continue;
        if (e.value("event", "") == "progress") {
          out.last_step = e.value("text", "");
          if (!o.quiet) std::cerr << "nuvo-run: " << e.value("text", "") << " ..." << std::endl;
          continue;
        }
        out.events.push_back(std::move(e));
      }
    }
  }
  for (int k = 0; k < 2; ++k)
    if (fds[k].fd >= 0) ::close(fds[k].fd);
  while (!reaped && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  out.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (WIFEXITED(status)) {
    out.exited = true;
    out.status = WEXITSTATUS(status);
  } else {
    out.status = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  }
  return out;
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
  if (o.device == Device::Simulated) ensure_simdev_first(argv);

  const ChildOutcome child = run_child(o);
  const json report = build_report(job_description(o), child);
  if (o.json) std::cout << report.dump(2) << "\n";
  else std::cout << render_table(report);
  const std::string outcome = report["outcome"];
  // The runner succeeds when it could do its part, whatever the algorithm answered.
  return outcome == "runner failure" || outcome == "crashed" ? 1 : 0;
}
