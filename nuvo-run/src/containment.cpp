#include "containment.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace nuvo_run::containment {

void Report::add(std::string name, bool applied, std::string detail) {
  steps.push_back(Step{std::move(name), applied, std::move(detail)});
}

nlohmann::json Report::to_json() const {
  nlohmann::json applied = nlohmann::json::array();
  nlohmann::json not_applied = nlohmann::json::array();
  for (const auto& s : steps) {
    if (s.applied) {
      applied.push_back({{"name", s.name}, {"detail", s.detail}});
    } else {
      not_applied.push_back({{"name", s.name}, {"reason", s.detail}});
    }
  }
  return {{"mode", mode == Mode::Standard ? "standard" : "none"},
          {"applied", std::move(applied)},
          {"not_applied", std::move(not_applied)}};
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      cgroup_(std::move(other.cgroup_)),
      reaped_(other.reaped_),
      status_(other.status_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    this->~Child();
    pid_ = std::exchange(other.pid_, -1);
    cgroup_ = std::move(other.cgroup_);
    reaped_ = other.reaped_;
    status_ = other.status_;
  }
  return *this;
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    kill_all();
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

void Child::kill_all() {
  if (pid_ <= 0 || reaped_) return;
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
}

std::optional<int> Child::wait_until(std::chrono::steady_clock::time_point deadline) {
  if (pid_ <= 0) return std::nullopt;
  if (reaped_) return status_;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      status_ = status;
      return status_;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Child spawn(const Policy& policy, std::function<int(Report&)> body) {
  Report report;
  report.mode = policy.mode;
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("containment: fork: ") + std::strerror(errno));
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    report.add("process group", true);
    int rc = 127;
    try {
      rc = body(report);
    } catch (...) {
    }
    _exit(rc);
  }
  setpgid(pid, pid);
  Child child;
  child.pid_ = pid;
  return child;
}

void lock_down(const Policy& policy, Report& report) {
  if (policy.mode == Mode::None) return;
  std::vector<int> keep = policy.keep_fds;
  keep.push_back(0);
  keep.push_back(1);
  keep.push_back(2);
  std::sort(keep.begin(), keep.end());
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  int top = lim.rlim_cur == RLIM_INFINITY ? 65536 : static_cast<int>(lim.rlim_cur);
  for (int fd = 0; fd < top; ++fd) {
    if (!std::binary_search(keep.begin(), keep.end(), fd)) close(fd);
  }
  report.add("descriptors closed", true);
}

}  // namespace nuvo_run::containment
