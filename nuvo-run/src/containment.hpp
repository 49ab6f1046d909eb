// Containment of the plug-in's process. The runner starts the process that loads a plug-in
// in new namespaces (user, PID, network, mount, IPC where the kernel allows them), with a
// read-only view of the files it needs, a private empty /tmp, limits on what it may use and
// a minimal environment; just before the plug-in's code is loaded (its constructors run at
// dlopen) it locks itself down further: no new privileges, a system-call allow-list, and no
// descriptors but the ones it was given. Every step that the kernel refuses is recorded, so
// the report says what was and was not applied, never silently.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace nuvo_run::containment {

enum class Mode { Standard, None };

struct Policy {
  Mode mode = Mode::Standard;
  // Files and folders the contained process may read: the plug-in and its kernels, the
  // device libraries, the shared libraries the runner and the plug-in load, device nodes.
  // Everything else is absent from its view.
  std::vector<std::string> read_only_paths;
  // Descriptors that stay open besides standard input, output and error (the channel to
  // the runner, the instance).
  std::vector<int> keep_fds;
  // The whole environment of the contained process.
  std::vector<std::pair<std::string, std::string>> environment;
  std::optional<std::uint64_t> address_space_bytes;  // RLIMIT_AS, from a host memory limit
  std::optional<std::uint64_t> memory_bytes;         // cgroup memory.max, where writable
  std::uint64_t max_open_files = 1024;               // RLIMIT_NOFILE
  std::uint64_t max_file_bytes = std::uint64_t{64} << 20;  // RLIMIT_FSIZE
  std::uint64_t max_tasks = 512;                     // threads: pids.max and RLIMIT_NPROC
  // On a real GPU: the /dev/nvidia* nodes are in the view and their ioctls allowed.
  bool gpu_device_nodes = false;
  // Steps to treat as refused by the kernel, by their report names (e.g. "user namespace",
  // "seccomp", "cgroup"): the path a machine that refuses them takes, on any machine.
  std::vector<std::string> refuse_steps;
};

// One step of containment, as the report lists it.
struct Step {
  std::string name;    // e.g. "user namespace", "seccomp", "rlimit address space"
  bool applied = false;
  std::string detail;  // why it was not applied, or what it was set to
};

struct Report {
  Mode mode = Mode::Standard;
  std::vector<Step> steps;
  void add(std::string name, bool applied, std::string detail = {});
  nlohmann::json to_json() const;  // {"mode": ..., "applied": [...], "not_applied": [{name, reason}]}
};

// The contained process as its parent holds it. The parent ends the whole tree with
// kill_all (the process group, the cgroup where one was made, the PID namespace's first
// process), and never waits for it without a limit.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();  // kills and reaps the tree if it still runs, removes the cgroup

  // The process the parent waits for. Where a PID namespace was made, it is a small waiter
  // outside it that passes on the status of the namespace's first process (which runs the
  // body); otherwise it runs the body itself.
  pid_t pid() const { return pid_; }
  // Ends every process of the tree at once.
  void kill_all();
  // The wait status once the process has ended, or std::nullopt if it still runs at the
  // deadline (it is not killed).
  std::optional<int> wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  friend Child spawn(const Policy&, std::function<int(Report&)>);
  void release();
  pid_t pid_ = -1;
  std::string cgroup_;  // empty when no cgroup was made
  bool reaped_ = false;
  int status_ = 0;
  int pidfd_ = -1;        // of pid_, to wait with a deadline without polling
  int inner_pidfd_ = -1;  // of the PID namespace's first process, when there is one
};

// Starts the contained process. `body` runs in it once the namespaces, the file view, the
// limits and the environment are in place; its return value is the process's exit status.
// The system-call filter and the closing of descriptors come later, from lock_down, so that
// the runner's own set-up in that process (the device, the instance) can run first.
//
// The tree: the child (pid()) joins the cgroup, enters the namespaces and, with a PID
// namespace, starts the namespace's first process, which builds the view and starts the
// body as its only child (pid 2 inside; getppid() is 1, the runner is not visible). The
// body is not the first process itself because the kernel spares that one the signals it
// sends itself (raise, abort). Without a PID namespace the child runs the body.
//
// Each process of the tree dies with its parent (PR_SET_PDEATHSIG, which follows the
// spawning *thread*: call spawn from a thread that outlives the child). The body sees only
// Policy::environment (set before it runs: variables the runner's own set-up reads there,
// such as the simulated device's, must be in it). Throws std::runtime_error when no process
// can be started; a step the kernel refuses is never an error, only a line of the report.
// Step names: "process group", "cgroup", "cgroup memory.max", "cgroup pids.max",
// "user namespace", "mount namespace", "network namespace", "IPC namespace",
// "PID namespace", "read-only view" (with one "read-only path P" per path not bound),
// "private /tmp", "/proc", "device nodes", "capabilities dropped", "rlimit descriptors",
// "rlimit tasks", "rlimit address space", "rlimit file size", "rlimit core files",
// "environment"; lock_down adds "descriptors closed", "no_new_privs", "seccomp".
Child spawn(const Policy& policy, std::function<int(Report&)> body);

// In the contained process, immediately before the plug-in is loaded: no_new_privs, the
// system-call allow-list, and every descriptor outside 0, 1, 2 and policy.keep_fds closed.
void lock_down(const Policy& policy, Report& report);

// The files of the shared libraries this process has mapped, and the loader's cache: what
// the contained process needs in its view to resolve a plug-in's dependencies the same way.
std::vector<std::string> mapped_library_paths();

}  // namespace nuvo_run::containment
