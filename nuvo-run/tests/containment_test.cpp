// The plug-in process's containment, step by step: a body run through spawn tries what a
// step must refuse, and what must stay allowed, and writes what happened back through a
// pipe. A step the kernel refuses on this machine skips its check (the report says why).
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "containment.hpp"

namespace fs = std::filesystem;
using namespace nuvo_run::containment;
using nlohmann::json;

namespace {

constexpr auto kBound = std::chrono::seconds(60);  // bounds a hang only

// Reads `fd` until every writer has closed it (or the bound passes); true on EOF.
bool read_to_end(int fd, std::string& out) {
  const auto until = std::chrono::steady_clock::now() + kBound;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r == 0;
    out.append(buf, static_cast<std::size_t>(r));
  }
}

// Reads one byte (a hand-shake), bounded.
bool read_byte(int fd) {
  pollfd p{fd, POLLIN, 0};
  char c = 0;
  return ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())) == 1 && ::read(fd, &c, 1) == 1;
}

std::string errno_name(int e) {
  switch (e) {
    case 0: return "ok";
    case EPERM: return "EPERM";
    case EACCES: return "EACCES";
    case ENOENT: return "ENOENT";
    case EROFS: return "EROFS";
    case ENOSYS: return "ENOSYS";
    case ESRCH: return "ESRCH";
    case ENETUNREACH: return "ENETUNREACH";
    case ECONNREFUSED: return "ECONNREFUSED";
    case EMFILE: return "EMFILE";
    case ENOMEM: return "ENOMEM";
    case EFBIG: return "EFBIG";
    case EAGAIN: return "EAGAIN";
    case EBADF: return "EBADF";
    case ENOTTY: return "ENOTTY";
    default: return "errno " + std::to_string(e);
  }
}

// errno of a call returning -1 on failure ("ok" when it succeeded).
std::string outcome(long rc) { return rc == -1 ? errno_name(errno) : "ok"; }

struct Outcome {
  int status = -1;
  json report;        // the contained process's report, after lock_down when it ran
  std::string text;   // what the body answered

  bool applied(const std::string& step) const {
    for (const auto& a : report.value("applied", json::array())) {
      if (a.value("name", "") == step) return true;
    }
    return false;
  }
  std::string reason(const std::string& step) const {
    for (const auto& a : report.value("not_applied", json::array())) {
      if (a.value("name", "") == step) return a.value("reason", "");
    }
    return applied(step) ? "applied" : "not listed";
  }
};

// The host's view, taken before a body runs (the body sees another one).
struct Host {
  pid_t pid = ::getpid();
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/root";
};

class Containment : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("nuvo-containment-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "data.txt") << "read-only data";
    policy_.read_only_paths = mapped_library_paths();
    policy_.read_only_paths.push_back(dir_.string());
    policy_.read_only_paths.push_back(NUVO_CONTAINMENT_MODULE);
    policy_.environment = {{"PATH", "/usr/bin:/bin"}, {"NUVO_CONTAINED", "yes"}};
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs `body` contained; with `lock`, lock_down first. The body's answer and the report
  // come back through a pipe the policy keeps open.
  // With `required`, the body runs only if that step is in its report (a body whose
  // attempts would do harm without the step).
  Outcome run(const std::function<std::string()>& body, bool lock = true, const char* required = nullptr) {
    int p[2];
    EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
    Policy& policy = running_;
    policy = policy_;
    policy.keep_fds.push_back(p[1]);
    Child child = spawn(policy, [&](Report& r) {
      ::close(p[0]);
      if (lock) lock_down(policy, r);
      bool present = required == nullptr;
      for (const auto& step : r.steps) present = present || (step.applied && step.name == required);
      const std::string answer = present ? body() : std::string("not run: ") + required + " missing";
      const std::string all = r.to_json().dump() + "\n" + answer;
      return ::write(p[1], all.data(), all.size()) == static_cast<ssize_t>(all.size()) ? 0 : 1;
    });
    ::close(p[1]);
    Outcome o;
    std::string all;
    EXPECT_TRUE(read_to_end(p[0], all));
    ::close(p[0]);
    const auto status = child.wait_until(std::chrono::steady_clock::now() + kBound);
    EXPECT_TRUE(status.has_value());
    o.status = status.value_or(-1);
    const std::size_t nl = all.find('\n');
    if (nl != std::string::npos) {
      o.report = json::parse(all.substr(0, nl), nullptr, false);
      o.text = all.substr(nl + 1);
    }
    return o;
  }

  fs::path dir_;
  Policy policy_;
  Policy running_;  // the policy of the body that runs, with its answer's pipe kept
  Host host_;
};

#define SKIP_UNLESS(o, step)                                                          \
  do {                                                                                \
    if (!(o).applied(step)) GTEST_SKIP() << step << " not applied here: " << (o).reason(step); \
  } while (0)

// ---- what the filter refuses ------------------------------------------------------------

struct Forbidden {
  const char* what;
  std::function<std::string(const Host&)> attempt;  // its errno name
  const char* expected;
};

TEST_F(Containment, TheFilterRefusesWhatReachesOutsideTheProcess) {
  const Forbidden cases[] = {
      {"a TCP socket", [](const Host&) { return outcome(::socket(AF_INET, SOCK_STREAM, 0)); }, "EPERM"},
      {"a UNIX socket pair",
       [](const Host&) {
         int sv[2];
         return outcome(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
       },
       "EPERM"},
      {"ptrace", [](const Host&) { return outcome(::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr)); }, "EPERM"},
      {"process_vm_readv on the parent",
       [](const Host& h) {
         char buf[8];
         iovec local{buf, sizeof buf};
         iovec remote{&buf, sizeof buf};  // the parent was forked from this image
         return outcome(::process_vm_readv(h.pid, &local, 1, &remote, 1, 0));
       },
       "EPERM"},
      {"process_vm_writev on the parent",
       [](const Host& h) {
         char buf[8] = {};
         iovec local{buf, sizeof buf};
         iovec remote{&buf, sizeof buf};
         return outcome(::process_vm_writev(h.pid, &local, 1, &remote, 1, 0));
       },
       "EPERM"},
      {"kill of the parent", [](const Host& h) { return outcome(::kill(h.pid, SIGKILL)); }, "EPERM"},
      {"kill of the process group", [](const Host&) { return outcome(::kill(0, SIGKILL)); }, "EPERM"},
      {"kill of every process", [](const Host&) { return outcome(::kill(-1, SIGKILL)); }, "EPERM"},
      {"tgkill of another process",
       [](const Host& h) { return outcome(::syscall(SYS_tgkill, h.pid, h.pid, SIGKILL)); },
       "EPERM"},
      {"fork", [](const Host&) { return outcome(::fork()); }, "EPERM"},
      {"clone of a process",
       [](const Host&) { return outcome(::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr)); },
       "EPERM"},
      {"clone3 (answered absent)",
       [](const Host&) { return outcome(::syscall(SYS_clone3, nullptr, 0)); },
       "ENOSYS"},
      {"execve",
       [](const Host&) {
         char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
         return outcome(::execve("/bin/true", argv, nullptr));
       },
       "EPERM"},
      {"setsid", [](const Host&) { return outcome(::setsid()); }, "EPERM"},
      {"mount", [](const Host&) { return outcome(::mount("none", "/tmp", "tmpfs", 0, nullptr)); }, "EPERM"},
      {"unshare", [](const Host&) { return outcome(::unshare(CLONE_NEWUSER)); }, "EPERM"},
      {"setns", [](const Host&) { return outcome(::syscall(SYS_setns, 0, 0)); }, "EPERM"},
      {"pidfd_open of the parent", [](const Host& h) { return outcome(::syscall(SYS_pidfd_open, h.pid, 0)); },
       "EPERM"},
      {"io_uring", [](const Host&) { return outcome(::syscall(SYS_io_uring_setup, 1, nullptr)); }, "EPERM"},
      {"another's limits",
       [](const Host& h) {
         rlimit r{};
         return outcome(::prlimit(h.pid, RLIMIT_NOFILE, nullptr, &r));
       },
       "EPERM"},
      {"a call not on the list (absent)",
       [](const Host&) { return outcome(::syscall(SYS_mq_getsetattr, -1, nullptr, nullptr)); },
       "ENOSYS"},
  };
  const Host host = host_;
  // These attempts are real (a kill of every process among them): only where the filter
  // is loaded, which the body checks in its own report before it tries anything.
  Outcome probe = run([] { return std::string(); });
  SKIP_UNLESS(probe, "seccomp");
  Outcome o = run([&] {
    std::string out;
    for (const auto& c : cases) out += std::string(c.what) + ": " + c.attempt(host) + "\n";
    return out;
  }, true, "seccomp");
  ASSERT_EQ(o.status, 0) << o.text;
  SKIP_UNLESS(o, "seccomp");
  std::istringstream lines(o.text);
  for (const auto& c : cases) {
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, std::string(c.what) + ": " + c.expected);
  }
}

// The same attempts without the filter show that each one would have worked (or that
// another step already stops it), so the checks above can fail.
TEST_F(Containment, WithoutContainmentTheSameAttemptsReachTheParent) {
  policy_.mode = Mode::None;
  const Host host = host_;
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  Outcome o = run([&] {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    std::string out = "connect: " + outcome(::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a)) + "\n";
    out += "signal 0 to the parent: " + outcome(::kill(host.pid, 0)) + "\n";
    out += "parent's mem: " + outcome(::open(("/proc/" + std::to_string(host.pid) + "/mem").c_str(), O_RDONLY)) + "\n";
    return out;
  });
  ::close(listener);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.text, "connect: ok\nsignal 0 to the parent: ok\nparent's mem: ok\n");
  EXPECT_EQ(o.report.value("mode", ""), "none");
  EXPECT_TRUE(o.applied("process group"));
  for (const char* step : {"user namespace", "PID namespace", "seccomp", "read-only view", "cgroup"}) {
    EXPECT_EQ(o.reason(step), "containment none") << step;
  }
}

// ---- the namespaces, each on its own (no filter) ------------------------------------------

TEST_F(Containment, TheNetworkNamespaceHasNoRouteToTheRunnersLoopback) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  Outcome o = run(
      [&] {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0) return "socket: " + errno_name(errno);
        return "connect: " + outcome(::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a));
      },
      false);
  ::close(listener);
  SKIP_UNLESS(o, "network namespace");
  EXPECT_EQ(o.text, "connect: ENETUNREACH");
}

TEST_F(Containment, ThePidNamespaceHidesTheParent) {
  const Host host = host_;
  Outcome o = run(
      [&] {
        // (pid 2 natively; under an emulator its own helper may have taken that number)
        std::string out = "ppid " + std::to_string(::getppid()) + ", pid " +
                          (::getpid() > 1 && ::getpid() < 16 ? "small" : std::to_string(::getpid())) + "\n";
        out += "parent's mem: " + outcome(::open(("/proc/" + std::to_string(host.pid) + "/mem").c_str(), O_RDWR)) + "\n";
        out += "signal 0 to the parent: " + outcome(::kill(host.pid, 0)) + "\n";
        return out;
      },
      false);
  SKIP_UNLESS(o, "PID namespace");
  SKIP_UNLESS(o, "/proc");
  // Its parent is the namespace's first process (pid 1); the runner is not in its world.
  EXPECT_EQ(o.text, "ppid 1, pid small\nparent's mem: ENOENT\nsignal 0 to the parent: ESRCH\n");
}

// ---- the file view ----------------------------------------------------------------------

TEST_F(Containment, TheViewIsReadOnlyWithAPrivateTmpAndNoHome) {
  const Host host = host_;
  const std::string data = (dir_ / "data.txt").string();
  const std::string data_copy = (dir_ / "planted.txt").string();
  // Something in the host's /tmp that the body must not see (its /tmp is its own).
  const std::string host_tmp_file = (fs::temp_directory_path() / ("nuvo-host-" + std::to_string(::getpid()))).string();
  std::ofstream(host_tmp_file) << "host";
  Outcome o = run([&] {
    auto write_to = [](const std::string& path) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) return errno_name(errno);
      const bool ok = ::write(fd, "x", 1) == 1;
      ::close(fd);
      return std::string(ok ? "ok" : "short");
    };
    std::string out;
    std::ifstream in(data);
    std::string content;
    std::getline(in, content);
    out += "read a read-only path: " + content + "\n";
    out += "write in a read-only folder: " + write_to(data_copy) + "\n";
    out += "overwrite a read-only file: " + write_to(data) + "\n";
    out += "unlink a read-only file: " + outcome(::unlink(data.c_str())) + "\n";
    out += "write in $HOME: " + write_to(host.home + "/nuvo-planted") + "\n";
    out += "write at the root: " + write_to("/planted") + "\n";
    out += "the host's /tmp: " + outcome(::access(host_tmp_file.c_str(), F_OK)) + "\n";
    out += "write /tmp: " + write_to("/tmp/scratch") + "\n";
    out += "HOME: " + std::string(std::getenv("HOME") ? std::getenv("HOME") : "(unset)") + "\n";
    out += "/dev/null: " + write_to("/dev/null") + "\n";
    out += "/etc/passwd: " + outcome(::access("/etc/passwd", F_OK)) + "\n";
    return out;
  }, true, "read-only view");
  fs::remove(host_tmp_file);
  ASSERT_EQ(o.status, 0) << o.text;
  SKIP_UNLESS(o, "read-only view");
  SKIP_UNLESS(o, "private /tmp");
  const std::string home_outcome = host.home.rfind(dir_.string(), 0) == 0 ? "EROFS" : "ENOENT";
  EXPECT_EQ(o.text,
            "read a read-only path: read-only data\n"
            "write in a read-only folder: EROFS\n"
            "overwrite a read-only file: EROFS\n"
            "unlink a read-only file: EROFS\n"
            "write in $HOME: " + home_outcome + "\n"
            "write at the root: EROFS\n"
            "the host's /tmp: ENOENT\n"
            "write /tmp: ok\n"
            "HOME: (unset)\n"
            "/dev/null: ok\n"
            "/etc/passwd: ENOENT\n");
  EXPECT_FALSE(fs::exists(host.home + "/nuvo-planted"));
  EXPECT_FALSE(fs::exists(data_copy));
}

// ---- limits -----------------------------------------------------------------------------

TEST_F(Containment, DescriptorsAreLimited) {
  policy_.max_open_files = 64;
  Outcome o = run([] {
    std::vector<int> fds;
    int last = 0;
    for (int k = 0; k < 10000; ++k) {
      const int fd = ::open("/dev/null", O_RDONLY);
      if (fd < 0) {
        last = errno;
        break;
      }
      fds.push_back(fd);
    }
    // Given back before the answer is written, which may need a descriptor of its own.
    for (int fd : fds) ::close(fd);
    return std::to_string(fds.size()) + " " + errno_name(last);
  });
  ASSERT_EQ(o.status, 0);
  SKIP_UNLESS(o, "rlimit descriptors");
  int opened = 0;
  std::string err;
  std::istringstream(o.text) >> opened >> err;
  EXPECT_EQ(err, "EMFILE");
  EXPECT_GT(opened, 0);
  EXPECT_LE(opened, 64 - 3);
}

TEST_F(Containment, AHugeAllocationFailsUnderTheAddressSpaceLimitAndASmallOneWorks) {
  policy_.address_space_bytes = std::uint64_t{2} << 30;
  Outcome o = run([] {
    void* huge = ::mmap(nullptr, std::size_t{8} << 30, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    std::string out = "8 GiB: " + std::string(huge == MAP_FAILED ? errno_name(errno) : "ok") + "\n";
    std::vector<char> small(std::size_t{16} << 20, 1);
    out += "16 MiB: " + std::string(small[small.size() - 1] == 1 ? "ok" : "bad") + "\n";
    return out;
  });
  ASSERT_EQ(o.status, 0);
  SKIP_UNLESS(o, "rlimit address space");
  EXPECT_EQ(o.text, "8 GiB: ENOMEM\n16 MiB: ok\n");
}

TEST_F(Containment, FilesInTmpAreLimitedInSizeAndNoCoreFileIsWritten) {
  policy_.max_file_bytes = 1 << 20;
  const std::string big = "/tmp/nuvo-containment-big-" + std::to_string(::getpid());
  Outcome o = run([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0644);
    std::vector<char> block(1 << 16, 'x');
    std::size_t written = 0;
    int last = 0;
    for (int k = 0; k < 64; ++k) {
      const ssize_t n = ::write(fd, block.data(), block.size());
      if (n < 0) {
        last = errno;
        break;
      }
      written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    ::unlink(big.c_str());  // the host's /tmp where the private one is refused
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    return std::to_string(written) + " " + errno_name(last) + " core " + std::to_string(core.rlim_max);
  });
  ASSERT_EQ(o.status, 0);
  SKIP_UNLESS(o, "rlimit file size");
  EXPECT_EQ(o.text, std::to_string(1 << 20) + " EFBIG core 0");
}

TEST_F(Containment, TasksAreLimited) {
  policy_.max_tasks = 8;
  Outcome o = run([] {
    int gate[2];
    if (::pipe(gate) != 0) return std::string("pipe");
    std::vector<pthread_t> threads;
    int last = 0;
    for (int k = 0; k < 64; ++k) {
      pthread_t t;
      const int rc = ::pthread_create(
          &t, nullptr,
          [](void* fd) -> void* {
            char c;
            while (::read(*static_cast<int*>(fd), &c, 1) < 0 && errno == EINTR) {
            }
            return nullptr;
          },
          &gate[0]);
      if (rc != 0) {
        last = rc;
        break;
      }
      threads.push_back(t);
    }
    ::close(gate[1]);  // every thread's read sees the end
    for (pthread_t t : threads) ::pthread_join(t, nullptr);
    return std::to_string(threads.size()) + " " + errno_name(last);
  });
  ASSERT_EQ(o.status, 0) << o.text;
  if (!o.applied("rlimit tasks") && !o.applied("cgroup pids.max")) {
    GTEST_SKIP() << "no task limit here: " << o.reason("rlimit tasks") << "; " << o.reason("cgroup pids.max");
  }
  std::size_t started = 0;
  std::string err;
  std::istringstream(o.text) >> started >> err;
  EXPECT_EQ(err, "EAGAIN");
  EXPECT_LT(started, 8u);
}

TEST_F(Containment, TheEnvironmentIsThePolicysAlone) {
  ::setenv("NUVO_SECRET_OF_THE_RUNNER", "leak", 1);
  Outcome o = run([] {
    std::string out;
    for (char** e = environ; *e; ++e) out += std::string(*e) + "\n";
    return out;
  });
  ::unsetenv("NUVO_SECRET_OF_THE_RUNNER");
  ASSERT_EQ(o.status, 0);
  SKIP_UNLESS(o, "environment");
  EXPECT_EQ(o.text, "PATH=/usr/bin:/bin\nNUVO_CONTAINED=yes\n");
}

TEST_F(Containment, OnlyTheKeptDescriptorsStayOpen) {
  int other[2];
  ASSERT_EQ(::pipe(other), 0);  // inherited, not kept
  int kept[2];
  ASSERT_EQ(::pipe(kept), 0);
  policy_.keep_fds = {kept[1]};
  Outcome o = run([&] {
    return "other " + outcome(::fcntl(other[1], F_GETFD)) + ", kept " + outcome(::write(kept[1], "k", 1));
  });
  ::close(other[0]);
  ::close(other[1]);
  ::close(kept[1]);
  char c = 0;
  EXPECT_EQ(::read(kept[0], &c, 1), 1);
  ::close(kept[0]);
  SKIP_UNLESS(o, "descriptors closed");
  EXPECT_EQ(o.text, "other EBADF, kept ok");
}

// ---- what must stay allowed under the whole containment ----------------------------------

TEST_F(Containment, ThreadsMemoryModulesFromMemoryAndTimersStayAllowed) {
  std::ifstream in(NUVO_CONTAINMENT_MODULE, std::ios::binary);
  const std::string module((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(module.empty());
  Outcome o = run([&] {
    std::string out;
    // threads, a mutex and a condition variable (futexes)
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    std::vector<std::thread> ts;
    for (int k = 0; k < 4; ++k) {
      ts.emplace_back([&] {
        std::unique_lock<std::mutex> lock(m);
        ++arrived;
        cv.notify_all();
        cv.wait(lock, [&] { return arrived == 4; });
      });
    }
    for (auto& t : ts) t.join();
    out += "threads " + std::to_string(arrived) + "\n";
    // mmap and mprotect
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    static_cast<char*>(page)[0] = 7;
    out += "mprotect " + outcome(::mprotect(page, 4096, PROT_READ)) + "\n";
    ::munmap(page, 4096);
    // a module from memory
    const int fd = ::memfd_create("contained-module", MFD_CLOEXEC);
    out += "memfd " + std::string(fd >= 0 ? "ok" : errno_name(errno)) + "\n";
    if (fd >= 0 && ::write(fd, module.data(), module.size()) == static_cast<ssize_t>(module.size())) {
      const std::string path = "/proc/self/fd/" + std::to_string(fd);
      void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      auto* answer = lib ? reinterpret_cast<int (*)()>(::dlsym(lib, "containment_module_answer")) : nullptr;
      out += "module " + (answer ? std::to_string(answer()) : std::string(::dlerror())) + "\n";
    }
    // the module file itself, read-only
    out += "module file " + outcome(::open(NUVO_CONTAINMENT_MODULE, O_RDONLY)) + "\n";
    // signals to itself
    static std::atomic<int> caught{0};
    ::signal(SIGUSR1, [](int) { caught = caught + 1; });
    ::raise(SIGUSR1);
    out += "raise " + std::to_string(caught.load()) + ", kill self " + outcome(::kill(::getpid(), 0)) + "\n";
    timespec ts1{};
    out += "clock " + outcome(::clock_gettime(CLOCK_MONOTONIC, &ts1)) + "\n";
    char rnd[8];
    out += "getrandom " + outcome(::getrandom(rnd, sizeof rnd, 0) == 8 ? 0 : -1) + "\n";
    return out;
  });
  ASSERT_EQ(o.status, 0) << o.text;
  EXPECT_EQ(o.text,
            "threads 4\nmprotect ok\nmemfd ok\nmodule 4242\nmodule file ok\nraise 1, kill self ok\n"
            "clock ok\ngetrandom ok\n");
  EXPECT_EQ(o.report.value("mode", ""), "standard");
}

// ioctl: without a GPU only a terminal's queries and descriptor flags pass (on any
// descriptor); with the GPU's nodes any request passes on descriptors above standard error
// (the driver's), and standard output still gets only the queries: nothing types into the
// operator's terminal.
TEST_F(Containment, IoctlsAreGatedByTheGpuNodes) {
  for (bool gpu : {false, true}) {
    SCOPED_TRACE(gpu ? "with the GPU's nodes" : "without");
    policy_.gpu_device_nodes = gpu;
    Outcome o = run([] {
      int p[2];
      if (::pipe(p) != 0) return std::string("pipe");
      int n = 0;
      termios t{};
      std::string out = "FIONREAD " + outcome(::ioctl(p[0], FIONREAD, &n)) + "\n";
      out += "TCSETS on a pipe " + outcome(::ioctl(p[0], TCSETS, &t)) + "\n";
      const char c = 'x';
      out += "TIOCSTI on stdout " + outcome(::ioctl(1, TIOCSTI, &c)) + "\n";
      return out;
    });
    ASSERT_EQ(o.status, 0) << o.text;
    SKIP_UNLESS(o, "seccomp");
    EXPECT_EQ(o.text, std::string("FIONREAD ok\nTCSETS on a pipe ") + (gpu ? "ENOTTY" : "ENOSYS") +
                          "\nTIOCSTI on stdout ENOSYS\n");
  }
}

#if defined(__x86_64__)
// The 32-bit entry has its own numbers (execve is 11 there): a call through it ends the
// process instead of slipping past the list.
TEST_F(Containment, ACallThroughThe32BitEntryEndsTheProcess) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  policy_.keep_fds = {p[1]};
  Child child = spawn(policy_, [&, policy = policy_](Report& r) {
    lock_down(policy, r);
    const std::string report = r.to_json().dump();
    if (::write(p[1], report.data(), report.size()) < 0) return 1;
    ::close(p[1]);
    long ret = 20;  // getpid on the 32-bit entry
    asm volatile("int $0x80" : "+a"(ret) : : "memory");
    return 0;
  });
  ::close(p[1]);
  std::string text;
  ASSERT_TRUE(read_to_end(p[0], text));
  ::close(p[0]);
  const auto status = child.wait_until(std::chrono::steady_clock::now() + kBound);
  ASSERT_TRUE(status.has_value());
  Outcome o;
  o.report = json::parse(text, nullptr, false);
  SKIP_UNLESS(o, "seccomp");
  ASSERT_TRUE(WIFSIGNALED(*status)) << *status;
  EXPECT_EQ(WTERMSIG(*status), SIGSYS);
}
#endif

TEST_F(Containment, AMissingReadOnlyPathIsListedAndTheRestIsBound) {
  policy_.read_only_paths.push_back("/nonexistent/nuvo-plugin.so");
  // A path that is not a regular file keeps its kind in the view (the harness refuses a
  // FIFO given as a plug-in because it sees one).
  const std::string fifo = (dir_ / "plugin.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  policy_.read_only_paths.push_back(fifo);
  // A file in a folder only the runner may enter (a temporary folder of mode 0700) is still
  // bound, though the contained process is another user.
  const fs::path private_dir = dir_.string() + "-private";
  fs::create_directory(private_dir);
  fs::permissions(private_dir, fs::perms::owner_all);
  const std::string secret = (private_dir / "plugin.so").string();
  std::ofstream(secret) << "module";
  policy_.read_only_paths.push_back(secret);
  const std::string data = (dir_ / "data.txt").string();
  Outcome o = run([&] {
    struct stat st {};
    const bool is_fifo = ::stat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    std::ifstream in(secret);
    std::string word;
    in >> word;
    return outcome(::access(data.c_str(), R_OK)) + (is_fifo ? " fifo " : " not a fifo ") + word;
  });
  ASSERT_EQ(o.status, 0);
  SKIP_UNLESS(o, "read-only view");
  EXPECT_EQ(o.reason("read-only path /nonexistent/nuvo-plugin.so"), "No such file or directory");
  fs::remove_all(private_dir);
  EXPECT_EQ(o.text, "ok fifo module");
}

TEST(ContainmentLibraries, TheMappedLibrariesIncludeTheCLibraryAndTheLoadersCache) {
  const auto paths = mapped_library_paths();
  bool libc = false;
  for (const auto& p : paths) {
    libc = libc || fs::path(p).filename().string().rfind("libc.so", 0) == 0;
    EXPECT_TRUE(fs::exists(p)) << p;
  }
  EXPECT_TRUE(libc);
  if (fs::exists("/etc/ld.so.cache")) EXPECT_EQ(paths.back(), "/etc/ld.so.cache");
}

// The device layer starts its worker threads before the lock-down: they are under the
// filter as much as the thread that loads it.
TEST_F(Containment, AThreadStartedBeforeTheLockDownIsUnderTheFilterToo) {
  const Policy& policy = running_;
  Outcome o = run(
      [&] {
        std::mutex m;
        std::condition_variable cv;
        bool locked = false;
        std::string seen;
        std::thread worker([&] {
          std::unique_lock<std::mutex> lock(m);
          cv.wait(lock, [&] { return locked; });
          seen = "worker's socket: " + outcome(::socket(AF_INET, SOCK_STREAM, 0));
        });
        Report r;
        lock_down(policy, r);
        {
          std::lock_guard<std::mutex> lock(m);
          locked = true;
        }
        cv.notify_all();
        worker.join();
        return seen;
      },
      false);
  ASSERT_EQ(o.status, 0) << o.text;
  if (o.text != "worker's socket: EPERM") {
    // Without the filter here the worker's socket opens: the check needs seccomp.
    Outcome probe = run([] { return std::string(); });
    SKIP_UNLESS(probe, "seccomp");
  }
  EXPECT_EQ(o.text, "worker's socket: EPERM");
}

// ---- the tree's end ---------------------------------------------------------------------

// A daemon in its own session, started before the lock-down, holds a pipe's write end; the
// pipe's end (every writer gone) shows it is dead, without looking at the clock.
// Only where `required` (the step that ends it) is applied does the body start the daemon:
// elsewhere it would outlive the test.
void expect_kill_all_ends_a_daemon(Policy policy, const char* required, Outcome* seen) {
  int life[2], ready[2], rep[2];
  ASSERT_EQ(::pipe2(life, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(rep, O_CLOEXEC), 0);
  policy.keep_fds = {life[1], ready[1], rep[1]};
  Child child = spawn(policy, [&](Report& r) {
    const std::string report = r.to_json().dump();
    if (::write(rep[1], report.data(), report.size()) < 0) return 1;
    ::close(rep[1]);
    bool present = false;
    for (const auto& step : r.steps) present = present || (step.applied && step.name == required);
    if (!present) return 0;
    const pid_t d = ::fork();
    if (d == 0) {
      ::setsid();
      if (::fork() != 0) ::_exit(0);  // the classic double fork: the daemon is a grandchild
      if (::write(ready[1], "r", 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    for (;;) ::pause();
  });
  ::close(life[1]);
  ::close(ready[1]);
  ::close(rep[1]);
  std::string report;
  ASSERT_TRUE(read_to_end(rep[0], report));
  seen->report = json::parse(report, nullptr, false);
  if (seen->applied(required)) {
    ASSERT_TRUE(read_byte(ready[0]));
    child.kill_all();
    std::string rest;
    EXPECT_TRUE(read_to_end(life[0], rest)) << "a process of the tree still holds the pipe";
    const auto status = child.wait_until(std::chrono::steady_clock::now() + kBound);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGKILL);
  }
  for (int fd : {life[0], ready[0], rep[0]}) ::close(fd);
}

TEST_F(Containment, KillAllEndsADaemonThroughThePidNamespace) {
  Outcome o;
  policy_.refuse_steps = {"cgroup"};
  expect_kill_all_ends_a_daemon(policy_, "PID namespace", &o);
  SKIP_UNLESS(o, "PID namespace");
}

// Without a PID namespace (refused here on purpose) the cgroup ends the daemon; without
// both it would escape, which is why the filter refuses fork and setsid.
TEST_F(Containment, KillAllEndsADaemonThroughTheCgroup) {
  policy_.refuse_steps = {"PID namespace"};
  Outcome o;
  expect_kill_all_ends_a_daemon(policy_, "cgroup", &o);
  SKIP_UNLESS(o, "cgroup");
  EXPECT_FALSE(o.applied("PID namespace"));
}

TEST_F(Containment, DestroyingTheChildEndsTheTree) {
  int life[2], ready[2];
  ASSERT_EQ(::pipe2(life, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  policy_.keep_fds = {life[1], ready[1]};
  {
    Child child = spawn(policy_, [&](Report&) {
      if (::write(ready[1], "r", 1) != 1) return 1;
      for (;;) ::pause();
    });
    Child moved = std::move(child);  // the tree goes with the object
    EXPECT_EQ(child.pid(), -1);
    ::close(life[1]);
    ::close(ready[1]);
    ASSERT_TRUE(read_byte(ready[0]));
  }
  std::string rest;
  EXPECT_TRUE(read_to_end(life[0], rest));
  ::close(life[0]);
  ::close(ready[0]);
}

// The runner killed outright (SIGKILL: no destructor runs) takes the whole tree with it:
// every process of the chain dies with its parent.
TEST_F(Containment, TheTreeDiesWithTheProcessThatSpawnedIt) {
  int life[2], ready[2], group[2];
  ASSERT_EQ(::pipe2(life, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(group, O_CLOEXEC), 0);
  policy_.keep_fds = {life[1], ready[1]};
  const pid_t runner = ::fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    Child child = spawn(policy_, [&](Report&) {
      if (::write(ready[1], "r", 1) != 1) return 1;
      for (;;) ::pause();
    });
    const pid_t pgid = child.pid();  // the tree's group, for the clean-up of a failure
    if (::write(group[1], &pgid, sizeof pgid) != sizeof pgid) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(life[1]);
  ::close(ready[1]);
  ::close(group[1]);
  pid_t pgid = -1;
  ASSERT_EQ(::read(group[0], &pgid, sizeof pgid), static_cast<ssize_t>(sizeof pgid));
  ASSERT_TRUE(read_byte(ready[0]));
  ::kill(runner, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(runner, &status, 0), runner);
  std::string rest;
  const bool ended = read_to_end(life[0], rest);
  EXPECT_TRUE(ended) << "a process of the tree outlived its runner";
  if (!ended) ::kill(-pgid, SIGKILL);
  for (int fd : {life[0], ready[0], group[0]}) ::close(fd);
  // The dead runner's cgroup (it had no chance to remove it) goes at the next spawn, once the
  // kernel says it is empty (its last process leaves it a moment after closing its files).
  Outcome probe = run([] { return std::string(); }, false);
  if (!probe.applied("cgroup")) return;
  fs::path base;
  for (const auto& a : probe.report["applied"]) {
    if (a.value("name", "") == "cgroup") base = fs::path(a.value("detail", "").substr(0, a.value("detail", "").find(' '))).parent_path();
  }
  const std::string prefix = "nuvo-run." + std::to_string(runner) + ".";
  auto left = [&] {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(base)) {
      if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
    }
    return out;
  };
  for (const auto& dir : left()) {
    const int fd = ::open((dir / "cgroup.events").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // removed meanwhile
    for (;;) {
      char buf[256];
      const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
      if (n <= 0 || std::string_view(buf, static_cast<std::size_t>(n)).find("populated 0") != std::string_view::npos) break;
      pollfd p{fd, POLLPRI, 0};
      ASSERT_EQ(::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())), 1);
    }
    ::close(fd);
  }
  run([] { return std::string(); }, false);
  EXPECT_TRUE(left().empty()) << left()[0] << " left behind";
}

TEST_F(Containment, WaitUntilReturnsAtItsDeadlineAndTheStatusComesThrough) {
  int ready[2], gate[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
  policy_.keep_fds = {ready[1], gate[0]};
  Child child = spawn(policy_, [&](Report&) {
    if (::write(ready[1], "r", 1) != 1) return 1;
    char c;
    return ::read(gate[0], &c, 1) == 1 ? 7 : 8;  // held until the test opens the gate
  });
  ::close(ready[1]);
  ::close(gate[0]);
  ASSERT_TRUE(read_byte(ready[0]));
  // The body cannot end before the gate opens: both waits must come back without a status.
  EXPECT_FALSE(child.wait_until(std::chrono::steady_clock::now() - std::chrono::seconds(1)).has_value());
  EXPECT_FALSE(child.wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(20)).has_value());
  ASSERT_EQ(::write(gate[1], "g", 1), 1);
  const auto status = child.wait_until(std::chrono::steady_clock::now() + kBound);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 7);
  EXPECT_EQ(child.wait_until(std::chrono::steady_clock::now()), status);  // already reaped
  ::close(ready[0]);
  ::close(gate[1]);
}

// A signal the body sends itself ends it (it is not the PID namespace's first process, which
// the kernel would spare), and the child's status says which.
TEST_F(Containment, ASignalThatEndsTheBodyIsTheChildsStatus) {
  for (int sig : {SIGSEGV, SIGABRT, SIGKILL}) {
    SCOPED_TRACE(sig);
    Child child = spawn(policy_, [sig, policy = policy_](Report& r) {
      lock_down(policy, r);
      ::raise(sig);
      return 0;
    });
    const auto status = child.wait_until(std::chrono::steady_clock::now() + kBound);
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFSIGNALED(*status)) << *status;
    EXPECT_EQ(WTERMSIG(*status), sig);
  }
  Child child = spawn(policy_, [](Report&) { return 3; });
  const auto status = child.wait_until(std::chrono::steady_clock::now() + kBound);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 3);
}

// ---- the report -------------------------------------------------------------------------

// Each refusal a machine may give is listed, and the step is really absent: the path that
// such a machine takes, taken here on purpose.
TEST_F(Containment, ARefusedStepIsListedAndItsEffectIsAbsent) {
  struct Case {
    const char* step;
    std::function<std::string()> probe;  // what the step would have stopped
    const char* without_step;
  };
  const Host host = host_;
  const Case cases[] = {
      {"seccomp", [] { return outcome(::socket(AF_UNIX, SOCK_STREAM, 0) >= 0 ? 0 : -1); }, "ok"},
      {"environment", [] { return std::string(std::getenv("NUVO_SECRET_OF_THE_RUNNER") ? "leak" : "none"); }, "leak"},
      {"rlimit core files",
       [] {
         rlimit r{};
         ::getrlimit(RLIMIT_CORE, &r);
         return std::string(r.rlim_max == 0 ? "zero" : "some");
       },
       nullptr},
      {"private /tmp", [] { return outcome(::access("/tmp", W_OK)); }, nullptr},
      {"PID namespace", [] { return std::to_string(::getppid() == 0); }, "0"},
      {"user namespace", [] { return std::string(); }, ""},
  };
  ::setenv("NUVO_SECRET_OF_THE_RUNNER", "leak", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    policy_.refuse_steps = {c.step};
    Outcome o = run([&] { return c.probe(); });
    ASSERT_EQ(o.status, 0) << o.text;
    EXPECT_FALSE(o.applied(c.step));
    EXPECT_EQ(o.reason(c.step), "refused (simulated by the policy)");
    if (c.without_step) EXPECT_EQ(o.text, c.without_step);
  }
  ::unsetenv("NUVO_SECRET_OF_THE_RUNNER");
  policy_.refuse_steps.clear();
  Outcome whole = run([&] { return cases[0].probe(); });
  if (whole.applied("seccomp")) EXPECT_EQ(whole.text, "EPERM");
}

// A machine with no namespaces and no cgroup for the runner: the body still runs, under
// the limits and the filter, and the report says what is missing and why.
TEST_F(Containment, WithEveryNamespaceAndTheCgroupRefusedTheRestStillApplies) {
  policy_.refuse_steps = {"user namespace", "mount namespace", "network namespace", "IPC namespace",
                          "PID namespace", "cgroup"};
  Outcome o = run([] { return outcome(::socket(AF_INET, SOCK_STREAM, 0)); });
  ASSERT_EQ(o.status, 0) << o.text;
  for (const auto& step : policy_.refuse_steps) EXPECT_EQ(o.reason(step), "refused (simulated by the policy)");
  EXPECT_EQ(o.reason("read-only view"), "no mount namespace");
  EXPECT_EQ(o.reason("private /tmp"), "no view");
  EXPECT_EQ(o.reason("rlimit tasks"), "no user namespace: the limit would count every process of the user");
  EXPECT_TRUE(o.applied("rlimit descriptors"));
  EXPECT_TRUE(o.applied("environment"));
  if (o.applied("seccomp")) EXPECT_EQ(o.text, "EPERM");
}

TEST_F(Containment, EveryStepIsListedOnceAppliedOrWithAReason) {
  Outcome o = run([] { return std::string(); });
  ASSERT_EQ(o.status, 0);
  std::set<std::string> names;
  for (const auto& a : o.report["applied"]) EXPECT_TRUE(names.insert(a["name"].get<std::string>()).second);
  for (const auto& a : o.report["not_applied"]) {
    EXPECT_TRUE(names.insert(a["name"].get<std::string>()).second);
    EXPECT_FALSE(a["reason"].get<std::string>().empty()) << a.dump();
  }
  for (const char* step : {"process group", "cgroup", "cgroup memory.max", "cgroup pids.max", "user namespace",
                           "PID namespace", "network namespace", "mount namespace", "IPC namespace",
                           "read-only view", "private /tmp", "/proc", "device nodes", "capabilities dropped",
                           "rlimit descriptors", "rlimit tasks", "rlimit address space", "rlimit file size",
                           "rlimit core files", "environment", "descriptors closed", "no_new_privs", "seccomp"}) {
    EXPECT_EQ(names.count(step), 1u) << step;
  }
  EXPECT_EQ(o.reason("rlimit address space"), "no host memory limit given");
  EXPECT_EQ(o.reason("cgroup memory.max").empty(), false);
}

TEST(ContainmentReport, ItsJsonSeparatesAppliedFromNotApplied) {
  Report r;
  r.add("seccomp", true, "allow-list");
  r.add("user namespace", false, "unshare: Operation not permitted");
  r.add("no_new_privs", true);
  EXPECT_EQ(r.to_json(), json::parse(R"({"mode":"standard",
    "applied":[{"name":"seccomp","detail":"allow-list"},{"name":"no_new_privs"}],
    "not_applied":[{"name":"user namespace","reason":"unshare: Operation not permitted"}]})"));
  r.mode = Mode::None;
  EXPECT_EQ(r.to_json()["mode"], "none");
}

// ---- the honest algorithms, contained and not --------------------------------------------

json events_of(const std::string& text, const std::string& name) {
  json out = json::array();
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const json e = json::parse(line, nullptr, false);
    if (!e.is_discarded() && e.value("event", "") == name) out.push_back(e);
  }
  return out;
}

std::string run_contained_job(const std::string& mode, const std::string& algorithm, int& status) {
  const std::string cmd = std::string(NUVO_CONTAINED_JOB) + " " + mode + " " + NUVO_CONTAINMENT_ROOT +
                          " --algorithm " + algorithm + " --quiet 2>&1";
  // The simulated device's stand-ins first on the library path, as the runner re-executes
  // itself with them (set here, not in the command, which must start with the program).
  const char* before = std::getenv("LD_LIBRARY_PATH");
  const std::string saved = before ? before : "";
  ::setenv("LD_LIBRARY_PATH", NUVO_CONTAINMENT_SIMDEV_DIR, 1);
  FILE* p = ::popen(cmd.c_str(), "r");
  if (before) {
    ::setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
  } else {
    ::unsetenv("LD_LIBRARY_PATH");
  }
  std::string out;
  char buf[4096];
  for (std::size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  status = p ? ::pclose(p) : -1;
  return out;
}

class HonestAlgorithm : public ::testing::TestWithParam<const char*> {};

TEST_P(HonestAlgorithm, GivesTheSameResultContainedAsNot) {
  int plain_status = 0, contained_status = 0;
  const std::string plain = run_contained_job("none", GetParam(), plain_status);
  const std::string contained = run_contained_job("standard", GetParam(), contained_status);
  ASSERT_EQ(plain_status, 0) << plain;
  ASSERT_EQ(contained_status, 0) << contained;
  const json report = events_of(contained, "containment");
  ASSERT_EQ(report.size(), 1u) << contained;
  // Everything but the times.
  auto untimed = [](json events) {
    for (auto& e : events) {
      for (auto it = e.begin(); it != e.end();) {
        it = it.key().find("seconds") != std::string::npos ? e.erase(it) : std::next(it);
      }
    }
    return events;
  };
  const json plain_result = untimed(events_of(plain, "result"));
  const json contained_result = untimed(events_of(contained, "result"));
  ASSERT_EQ(plain_result.size(), 1u) << plain;
  EXPECT_EQ(contained_result, plain_result) << report.dump();
  auto after = [](const std::string& text) {
    json out = json::array();
    for (auto e : events_of(text, "counters")) {
      if (e.value("when", "") == "after") out.push_back(e);
    }
    return out;
  };
  EXPECT_EQ(after(contained), after(plain));
  for (const auto& a : report[0]["report"]["not_applied"]) std::printf("  not applied here: %s\n", a.dump().c_str());
}

INSTANTIATE_TEST_SUITE_P(Algorithms, HonestAlgorithm,
                         ::testing::Values("exhaustive_search", "cluster_search", "vector_maximize"));

}  // namespace
