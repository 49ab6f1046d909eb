#include "containment.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#if NUVO_RUN_HAVE_SECCOMP
#include <seccomp.h>
#endif
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "fd_io.hpp"

namespace nuvo_run::containment {

namespace {

// The names the report uses; tests and Policy::refuse_steps name steps the same way.
constexpr const char* kProcessGroup = "process group";
constexpr const char* kCgroup = "cgroup";
constexpr const char* kCgroupMemory = "cgroup memory.max";
constexpr const char* kCgroupPids = "cgroup pids.max";
constexpr const char* kUserNs = "user namespace";
constexpr const char* kPidNs = "PID namespace";
constexpr const char* kNetNs = "network namespace";
constexpr const char* kMountNs = "mount namespace";
constexpr const char* kIpcNs = "IPC namespace";
constexpr const char* kView = "read-only view";
constexpr const char* kTmp = "private /tmp";
constexpr const char* kProc = "/proc";
constexpr const char* kDev = "device nodes";
constexpr const char* kCaps = "capabilities dropped";
constexpr const char* kLimitFiles = "rlimit descriptors";
constexpr const char* kLimitTasks = "rlimit tasks";
constexpr const char* kLimitAs = "rlimit address space";
// A sanitizer build reserves terabytes of address space for its shadow memory at start, and
// maps more of it as the process runs: no address-space limit can hold such a process.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define NUVO_CONTAINMENT_SHADOW_MEMORY 1
#endif
#endif
#ifdef NUVO_CONTAINMENT_SHADOW_MEMORY
constexpr bool kShadowMemory = true;
#else
constexpr bool kShadowMemory = false;
#endif
// Set once the filter is loaded: the leak checker of a sanitizer build stops the process's
// threads by tracing them from a helper process, which the filter refuses.
std::atomic<bool> g_filtered{false};
constexpr const char* kLimitFsize = "rlimit file size";
constexpr const char* kLimitCore = "rlimit core files";
constexpr const char* kEnvironment = "environment";
constexpr const char* kDescriptors = "descriptors closed";
constexpr const char* kNoNewPrivs = "no_new_privs";
constexpr const char* kSeccomp = "seccomp";

constexpr const char* kAllSteps[] = {
    kCgroup,     kCgroupMemory, kCgroupPids, kUserNs,      kPidNs,     kNetNs,
    kMountNs,    kIpcNs,        kView,       kTmp,         kProc,      kDev,
    kCaps,       kLimitFiles,   kLimitTasks, kLimitAs,     kLimitFsize, kLimitCore,
    kEnvironment, kDescriptors, kNoNewPrivs, kSeccomp};

std::string errno_text(int e) { return std::strerror(e); }

bool refused(const Policy& p, std::string_view step) {
  return std::find(p.refuse_steps.begin(), p.refuse_steps.end(), step) != p.refuse_steps.end();
}

constexpr const char* kSimulated = "refused (simulated by the policy)";

Step* find_step(Report& r, std::string_view name) {
  for (auto& s : r.steps) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// 0 or the errno of the failure.
int write_file(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = 0;
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) err = errno ? errno : EIO;
  ::close(fd);
  return err;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int pidfd_open(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

int pidfd_kill(int pidfd) {
#ifdef SYS_pidfd_send_signal
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0));
#else
  (void)pidfd;
  errno = ENOSYS;
  return -1;
#endif
}

// Closes every descriptor from `from` up that is not in `keep` (sorted).
void close_all_but(std::vector<int> keep, int from) {
  std::sort(keep.begin(), keep.end());
  keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
  auto close_range = [](unsigned lo, unsigned hi) {
    if (lo > hi) return;
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, lo, hi, 0) == 0) return;
#endif
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    const unsigned top = lim.rlim_max == RLIM_INFINITY ? (1u << 20)
                                                       : static_cast<unsigned>(std::min<rlim_t>(lim.rlim_max, 1u << 20));
    for (unsigned fd = lo; fd <= std::min(hi, top); ++fd) ::close(static_cast<int>(fd));
  };
  unsigned lo = static_cast<unsigned>(from);
  for (int k : keep) {
    if (k < from) continue;
    if (static_cast<unsigned>(k) > lo) close_range(lo, static_cast<unsigned>(k) - 1);
    lo = static_cast<unsigned>(k) + 1;
  }
  close_range(lo, ~0u);
}

// ---- cgroup (made by the parent, joined by the child) ------------------------------------

// The cgroup v2 folder this process is in, or empty with the reason.
std::string own_cgroup_v2(std::string& why) {
  std::string root;
  if (exists("/sys/fs/cgroup/cgroup.controllers")) {
    root = "/sys/fs/cgroup";
  } else if (exists("/sys/fs/cgroup/unified/cgroup.controllers")) {
    root = "/sys/fs/cgroup/unified";
  } else {
    why = "no cgroup v2 hierarchy is mounted";
    return {};
  }
  std::istringstream lines(read_file("/proc/self/cgroup"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("0::", 0) == 0) {
      std::string rel = line.substr(3);
      if (rel == "/") rel.clear();
      return root + rel;
    }
  }
  why = "this process has no cgroup v2 entry";
  return {};
}

bool has_word(const std::string& text, std::string_view word) {
  std::istringstream in(text);
  for (std::string w; in >> w;) {
    if (w == word) return true;
  }
  return false;
}

// The cgroups of runners that ended without removing theirs (killed outright, or ended by
// exit() with the child still held): empty, named after a process that is gone.
void remove_orphaned_cgroups(const std::string& base) {
  DIR* d = ::opendir(base.c_str());
  if (d == nullptr) return;
  constexpr std::string_view prefix = "nuvo-run.";
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.substr(0, prefix.size()) != prefix) continue;
    const long pid = std::strtol(std::string(name.substr(prefix.size())).c_str(), nullptr, 10);
    if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) {
      ::rmdir((base + "/" + std::string(name)).c_str());  // refused while it holds a process
    }
  }
  ::closedir(d);
}

std::string make_cgroup(const Policy& policy, Report& report) {
  if (refused(policy, kCgroup)) {
    report.add(kCgroup, false, kSimulated);
    report.add(kCgroupMemory, false, "no cgroup");
    report.add(kCgroupPids, false, "no cgroup");
    return {};
  }
  std::string why;
  const std::string base = own_cgroup_v2(why);
  if (!base.empty()) remove_orphaned_cgroups(base);
  static std::atomic<unsigned> counter{0};
  std::string dir;
  if (!base.empty()) {
    dir = base + "/nuvo-run." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    if (::mkdir(dir.c_str(), 0755) != 0) {
      why = "cannot make a cgroup under " + base + ": " + errno_text(errno);
      dir.clear();
    }
  }
  if (dir.empty()) {
    report.add(kCgroup, false, why);
    report.add(kCgroupMemory, false, "no cgroup");
    report.add(kCgroupPids, false, "no cgroup");
    return {};
  }
  report.add(kCgroup, true,
             dir + (exists(dir + "/cgroup.kill") ? " (ended with cgroup.kill)" : " (ended process by process)"));
  // A controller is in the new cgroup only if its parent hands it down; ask for it, which
  // fails where the parent holds processes itself (then the limit is reported missing).
  auto controlled = [&](const char* controller, const char* file) -> std::string {
    if (exists(dir + "/" + file)) return {};
    const std::string available = read_file(base + "/cgroup.controllers");
    if (!has_word(available, controller)) {
      return std::string("the ") + controller + " controller is not available to " + base;
    }
    const int e = write_file(base + "/cgroup.subtree_control", std::string("+") + controller);
    if (e != 0 || !exists(dir + "/" + file)) {
      return std::string("cannot enable the ") + controller + " controller under " + base + ": " +
             errno_text(e ? e : ENOENT);
    }
    return {};
  };
  if (refused(policy, kCgroupMemory)) {
    report.add(kCgroupMemory, false, kSimulated);
  } else if (!policy.memory_bytes) {
    report.add(kCgroupMemory, false, "no memory limit given");
  } else if (std::string e = controlled("memory", "memory.max"); !e.empty()) {
    report.add(kCgroupMemory, false, e);
  } else if (int err = write_file(dir + "/memory.max", std::to_string(*policy.memory_bytes)); err != 0) {
    report.add(kCgroupMemory, false, "memory.max: " + errno_text(err));
  } else {
    // No swap to grow into, and an out-of-memory kill takes the whole group, not one thread's
    // process while the rest goes on.
    if (exists(dir + "/memory.swap.max")) write_file(dir + "/memory.swap.max", "0");
    if (exists(dir + "/memory.oom.group")) write_file(dir + "/memory.oom.group", "1");
    report.add(kCgroupMemory, true, std::to_string(*policy.memory_bytes) + " bytes");
  }
  if (refused(policy, kCgroupPids)) {
    report.add(kCgroupPids, false, kSimulated);
  } else if (std::string e = controlled("pids", "pids.max"); !e.empty()) {
    report.add(kCgroupPids, false, e);
  } else if (int err = write_file(dir + "/pids.max", std::to_string(policy.max_tasks)); err != 0) {
    report.add(kCgroupPids, false, "pids.max: " + errno_text(err));
  } else {
    report.add(kCgroupPids, true, std::to_string(policy.max_tasks) + " tasks");
  }
  return dir;
}

void kill_cgroup(const std::string& dir) {
  if (dir.empty()) return;
  if (write_file(dir + "/cgroup.kill", "1") == 0) return;
  // Without cgroup.kill: a few passes over the members, for those that forked meanwhile.
  for (int pass = 0; pass < 4; ++pass) {
    std::istringstream in(read_file(dir + "/cgroup.procs"));
    bool any = false;
    for (long pid; in >> pid;) {
      any = true;
      ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    if (!any) return;
  }
}

// Removes the cgroup once its last process is gone (the kernel empties it asynchronously
// after a kill): waits on cgroup.events, bounded.
void remove_cgroup(const std::string& dir) {
  if (dir.empty()) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  const std::string events = dir + "/cgroup.events";
  while (::rmdir(dir.c_str()) != 0 && errno == EBUSY) {
    if (std::chrono::steady_clock::now() >= until) return;
    kill_cgroup(dir);
    const int fd = ::open(events.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buf[256];
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    const bool populated = n > 0 && std::string_view(buf, static_cast<std::size_t>(n)).find("populated 1") !=
                                        std::string_view::npos;
    if (populated) {
      pollfd p{fd, POLLPRI, 0};
      ::poll(&p, 1, 100);
    }
    ::close(fd);
  }
}

// ---- in the child: namespaces, view, limits --------------------------------------------

void unshare_step(const Policy& policy, Report& report, const char* name, int flag, bool& applied,
                  const char* needs_userns_note) {
  applied = false;
  if (refused(policy, name)) {
    report.add(name, false, kSimulated);
    return;
  }
  if (::unshare(flag) == 0) {
    applied = true;
    report.add(name, true);
  } else {
    report.add(name, false, std::string("unshare: ") + errno_text(errno) + needs_userns_note);
  }
}

// The identity outside that user 0 of the namespace stands for when the runner is root:
// root outside would keep root's rights as a file owner (and be exempt from the task
// limit), so the contained process is "nobody" instead.
constexpr uid_t kNobody = 65534;

// On the start-up pipe, before the namespace's first process is named: "write my maps".
constexpr std::int32_t kAskForMaps = -2;

// Writes the identity maps of process `pid`: "0 <uid> 1" and the same for groups. An
// unprivileged writer must first give up setgroups; a privileged one leaves it, so that the
// process can drop root's supplementary groups.
int write_maps(const std::string& proc, uid_t uid, gid_t gid, bool privileged) {
  if (!privileged) write_file(proc + "/setgroups", "deny");
  if (int e = write_file(proc + "/uid_map", "0 " + std::to_string(uid) + " 1\n")) return e;
  return write_file(proc + "/gid_map", "0 " + std::to_string(gid) + " 1\n");
}

bool enter_user_namespace(const Policy& policy, Report& report, int sync_w, int ack_r, bool& become_ns_root) {
  become_ns_root = false;
  if (refused(policy, kUserNs)) {
    report.add(kUserNs, false, kSimulated);
    return false;
  }
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid != 0) {
    if (::unshare(CLONE_NEWUSER) != 0) {
      report.add(kUserNs, false, "unshare: " + errno_text(errno));
      return false;
    }
    // One identity: user 0 inside is the runner's user outside, and nobody else exists.
    const int e = write_maps("/proc/self", uid, gid, false);
    report.add(kUserNs, true,
               e ? "entered, but its identity map failed: " + errno_text(e)
                 : "user 0 inside is user " + std::to_string(uid) + " outside");
    return true;
  }
  // Mapping another user than one's own takes the privilege of the namespace outside, which
  // this process gives up by entering the new one: the parent, left outside, writes the maps
  // when asked through the start-up pipe.
  if (::unshare(CLONE_NEWUSER) != 0) {
    report.add(kUserNs, false, "unshare: " + errno_text(errno));
    return false;
  }
  std::int32_t e = EIO;
  const std::int32_t ask = kAskForMaps;
  if (!write_exact(sync_w, &ask, sizeof ask) || !read_exact(ack_r, &e, sizeof e)) e = EIO;
  // This process is still root's identity, which the namespace does not know: it becomes
  // the namespace's user 0 (nobody outside) once the view's paths are opened.
  become_ns_root = e == 0;
  report.add(kUserNs, true,
             e ? "entered, but its identity map failed: " + errno_text(e)
               : "user 0 inside is user " + std::to_string(kNobody) + " (nobody) outside, not root");
  return true;
}

// One component-wise prefix test: "/a/b" is under "/a", not under "/a/bc".
bool is_under(const std::string& path, const std::string& dir) {
  if (dir == "/") return true;
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                         path[dir.size()] == '/');
}

int mkdirs(const std::string& path) {
  std::string cur;
  std::size_t i = 1;
  while (i <= path.size()) {
    const std::size_t j = path.find('/', i);
    cur = path.substr(0, j == std::string::npos ? path.size() : j);
    if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return errno;
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return 0;
}

// The mount flags a bind mount must keep when it is remounted read-only (a mount made in a
// user namespace may not clear the flags its source was locked with).
unsigned long kept_flags(const std::string& path) {
  struct statvfs sv {};
  if (::statvfs(path.c_str(), &sv) != 0) return 0;
  unsigned long f = 0;
  if (sv.f_flag & ST_NOSUID) f |= MS_NOSUID;
  if (sv.f_flag & ST_NODEV) f |= MS_NODEV;
  if (sv.f_flag & ST_NOEXEC) f |= MS_NOEXEC;
  if (sv.f_flag & ST_NOATIME) f |= MS_NOATIME;
  if (sv.f_flag & ST_NODIRATIME) f |= MS_NODIRATIME;
  if (sv.f_flag & ST_RELATIME) f |= MS_RELATIME;
  return f;
}

// Binds `source` read-only at root+source; 0 or errno. With `fd` (an O_PATH descriptor of
// it opened before the runner's identity was given up), the bind goes through the
// descriptor, so folders on the way that only the runner may enter do not stop it.
int bind_read_only(const std::string& root, const std::string& source, bool device, int fd = -1) {
  struct stat st {};
  if ((fd >= 0 ? ::fstat(fd, &st) : ::stat(source.c_str(), &st)) != 0) return errno;
  const std::string target = root + source;
  if (S_ISDIR(st.st_mode)) {
    if (int e = mkdirs(target)) return e;
  } else {
    const std::size_t slash = target.rfind('/');
    if (int e = mkdirs(target.substr(0, slash))) return e;
    // The mount point: a new empty file, unless something is there already (a path under
    // a folder bound before it), which is never opened (a FIFO would wait for a reader).
    if (!exists(target)) {
      const int t = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0644);
      if (t < 0 && errno != EEXIST) return errno;
      if (t >= 0) ::close(t);
    }
  }
  const std::string from = fd >= 0 ? "/proc/self/fd/" + std::to_string(fd) : source;
  if (::mount(from.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) return errno;
  unsigned long flags = MS_BIND | MS_REMOUNT | MS_RDONLY | MS_NOSUID | kept_flags(from);
  if (!device && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) flags |= MS_NODEV;
  if (::mount(nullptr, target.c_str(), nullptr, flags, nullptr) != 0) return errno;
  return 0;
}

// A path of the view, resolved and opened while the process still has the runner's identity.
struct Source {
  std::string given;
  std::string real;   // empty when it could not be resolved
  int fd = -1;
  std::string error;
};

std::vector<Source> open_sources(const Policy& policy) {
  std::vector<Source> out;
  if (policy.mode == Mode::None || refused(policy, kView)) return out;
  for (const auto& p : policy.read_only_paths) {
    Source s;
    s.given = p;
    char buf[PATH_MAX];
    if (::realpath(p.c_str(), buf) == nullptr) {
      s.error = errno_text(errno);
    } else {
      s.real = buf;
      s.fd = ::open(buf, O_PATH | O_CLOEXEC | O_NONBLOCK);  // never waits on a FIFO
    }
    out.push_back(std::move(s));
  }
  return out;
}

void close_sources(std::vector<Source>& sources) {
  for (auto& s : sources) {
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
  }
}

// Recreates in the view the symbolic links on the way to `path` (a merged /usr's /lib, a
// library's versioned name), so that the names the loader looks up resolve there too.
void mirror_links(const std::string& root, const std::string& path) {
  std::string cur;
  std::size_t i = 1;
  while (i <= path.size()) {
    const std::size_t j = path.find('/', i);
    cur = path.substr(0, j == std::string::npos ? path.size() : j);
    struct stat st {};
    if (::lstat(cur.c_str(), &st) != 0) return;
    if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      const ssize_t n = ::readlink(cur.c_str(), target, sizeof target - 1);
      if (n <= 0) return;
      target[n] = '\0';
      const std::string in_view = root + cur;
      if (!exists(in_view)) {
        mkdirs(in_view.substr(0, in_view.rfind('/')));
        ::symlink(target, in_view.c_str());
      }
      return;  // what lies beyond the link is bound under its real name
    }
    if (j == std::string::npos) return;
    i = j + 1;
  }
}

// Where the new root is built: a folder that none of the paths to bind lies under, since
// the tmpfs mounted over it hides what it held.
std::string pick_build_dir(const std::vector<std::string>& paths) {
  for (const char* c : {"/mnt", "/media", "/srv", "/boot", "/opt", "/var/tmp", "/tmp", "/run", "/home"}) {
    if (!is_dir(c)) continue;
    bool clash = false;
    for (const auto& p : paths) clash = clash || is_under(p, c);
    if (!clash) return c;
  }
  return {};
}

void no_view(Report& report, const std::string& why) {
  report.add(kView, false, why);
  report.add(kTmp, false, "no view");
  report.add(kProc, false, "no view");
  report.add(kDev, false, "no view");
}

void build_view(const Policy& policy, Report& report, bool pid_ns, bool mount_ns, std::vector<Source>& sources) {
  struct Closer {
    std::vector<Source>& s;
    ~Closer() { close_sources(s); }
  } closer{sources};
  if (!mount_ns) return no_view(report, "no mount namespace");
  auto not_view = [&](const std::string& why) { no_view(report, why); };
  if (refused(policy, kView)) return not_view(kSimulated);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return not_view("making the mounts private: " + errno_text(errno));
  }
  std::vector<std::string> real;
  std::vector<std::pair<std::string, std::string>> missing;
  for (const auto& src : sources) {
    if (src.real.empty()) {
      missing.emplace_back(src.given, src.error);
    } else {
      real.push_back(src.real);
    }
  }
  const std::string root = pick_build_dir(real);
  if (root.empty()) return not_view("no folder to build the view in");
  if (::mount("tmpfs", root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=1m,nr_inodes=65536") != 0) {
    return not_view("tmpfs for the view: " + errno_text(errno));
  }
  // The top-level links of a merged /usr (/lib -> usr/lib and the like).
  for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) mirror_links(root, top);
  // The private /tmp comes first: a path to bind that lies under the host's /tmp then
  // appears, read-only, in the private one.
  const std::string tmp = root + "/tmp";
  mkdirs(tmp);
  const std::string tmp_opts = "mode=1777,nr_inodes=4096,size=" + std::to_string(policy.max_file_bytes);
  bool tmp_ok = false;
  std::string tmp_detail;
  if (refused(policy, kTmp)) {
    tmp_detail = kSimulated;
  } else if (::mount("tmpfs", tmp.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, tmp_opts.c_str()) != 0) {
    tmp_detail = "tmpfs: " + errno_text(errno);
  } else {
    tmp_ok = true;
    tmp_detail = "empty tmpfs of " + std::to_string(policy.max_file_bytes) + " bytes";
  }

  std::size_t bound = 0;
  for (const auto& src : sources) {
    if (src.real.empty()) continue;
    if (int e = bind_read_only(root, src.real, false, src.fd); e != 0) {
      missing.emplace_back(src.real, errno_text(e));
    } else {
      ++bound;
    }
  }
  for (const auto& p : policy.read_only_paths) mirror_links(root, p);

  // Devices: a small read-only /dev with the harmless nodes (and the GPU's when asked).
  std::vector<std::string> nodes = {"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom"};
  if (policy.gpu_device_nodes) {
    glob_t g{};
    if (::glob("/dev/nvidia*", 0, nullptr, &g) == 0) {
      for (std::size_t k = 0; k < g.gl_pathc; ++k) nodes.emplace_back(g.gl_pathv[k]);
    }
    ::globfree(&g);
  }
  const std::string dev = root + "/dev";
  std::string dev_detail;
  bool dev_ok = mkdirs(dev) == 0 &&
                ::mount("tmpfs", dev.c_str(), "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755,size=64k") == 0;
  if (!dev_ok) {
    dev_detail = "tmpfs for /dev: " + errno_text(errno);
  } else {
    std::size_t n = 0;
    for (const auto& node : nodes) {
      if (!exists(node)) continue;
      if (int e = bind_read_only(root, node, true); e != 0) {
        dev_detail += (dev_detail.empty() ? "" : ", ") + node + ": " + errno_text(e);
      } else {
        ++n;
      }
    }
    ::symlink("/proc/self/fd", (dev + "/fd").c_str());
    ::symlink("/proc/self/fd/0", (dev + "/stdin").c_str());
    ::symlink("/proc/self/fd/1", (dev + "/stdout").c_str());
    ::symlink("/proc/self/fd/2", (dev + "/stderr").c_str());
    ::mount(nullptr, dev.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NOEXEC, nullptr);
    dev_detail = std::to_string(n) + " nodes" + (policy.gpu_device_nodes ? " with the GPU's" : "") +
                 (dev_detail.empty() ? "" : "; not bound: " + dev_detail);
  }

  // /proc: the PID namespace's own (the parent is not in it), else none to see the host by.
  const std::string proc = root + "/proc";
  mkdirs(proc);
  std::string proc_detail;
  bool proc_ok = false;
  if (refused(policy, kProc)) {
    proc_detail = kSimulated;
  } else if (!pid_ns) {
    proc_detail = "no PID namespace: a /proc would show the host's processes, so there is none";
  } else if (::mount("proc", proc.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    proc_detail = "mount: " + errno_text(errno);
  } else {
    proc_ok = true;
    proc_detail = "of the PID namespace";
  }

  if (::chdir(root.c_str()) != 0 || ::syscall(SYS_pivot_root, ".", ".") != 0) {
    const std::string why = "pivot_root: " + errno_text(errno);
    ::chdir("/");
    ::umount2(root.c_str(), MNT_DETACH);
    return not_view(why);
  }
  ::umount2(".", MNT_DETACH);
  ::chdir("/");
  // The root itself is read-only too: nothing outside /tmp can be written.
  const bool ro = ::mount(nullptr, "/", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;

  std::string view_detail = std::to_string(bound) + " read-only paths" + (ro ? "" : " (root left writable)");
  report.add(kView, true, view_detail);
  for (const auto& [p, why] : missing) report.add("read-only path " + p, false, why);
  report.add(kTmp, tmp_ok, tmp_detail);
  report.add(kProc, proc_ok, proc_detail);
  report.add(kDev, dev_ok, dev_detail);
}

void drop_capabilities(const Policy& policy, Report& report) {
  if (refused(policy, kCaps)) return report.add(kCaps, false, kSimulated);
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  for (int cap = 0; cap <= 63; ++cap) {
    if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno == EINVAL) break;
  }
  __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capset, &hdr, data) != 0) return report.add(kCaps, false, "capset: " + errno_text(errno));
  report.add(kCaps, true, "all, with the bounding set");
}

void set_limit(Report& report, const char* name, int resource, rlim_t value) {
  rlimit cur{};
  ::getrlimit(resource, &cur);
  const rlim_t v = cur.rlim_max == RLIM_INFINITY ? value : std::min(value, cur.rlim_max);
  const rlimit lim{v, v};  // soft = hard: the process cannot raise it again
  if (::setrlimit(resource, &lim) != 0) return report.add(name, false, "setrlimit: " + errno_text(errno));
  report.add(name, true, std::to_string(v));
}

void apply_limits(const Policy& policy, Report& report, bool user_ns) {
  auto limit = [&](const char* name, int resource, rlim_t value) {
    if (refused(policy, name)) return report.add(name, false, kSimulated);
    set_limit(report, name, resource, value);
  };
  limit(kLimitFiles, RLIMIT_NOFILE, policy.max_open_files);
  if (refused(policy, kLimitTasks)) {
    report.add(kLimitTasks, false, kSimulated);
  } else if (!user_ns) {
    // The count is per user: outside a namespace of its own it includes every process the
    // runner's user has on the machine, so the limit would mean nothing (or too much).
    report.add(kLimitTasks, false, "no user namespace: the limit would count every process of the user");
  } else {
    set_limit(report, kLimitTasks, RLIMIT_NPROC, policy.max_tasks);
  }
  if (policy.address_space_bytes && kShadowMemory) {
    report.add(kLimitAs, false, "a sanitizer build: its shadow memory needs more address space than any limit leaves");
  } else if (policy.address_space_bytes) {
    limit(kLimitAs, RLIMIT_AS, *policy.address_space_bytes);
    // An emulator may take the limit and not apply it: a reservation of the whole limit,
    // on top of what is mapped already, must fail.
    if (Step* s = find_step(report, kLimitAs); s && s->applied) {
      void* probe = ::mmap(nullptr, *policy.address_space_bytes, PROT_NONE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (probe != MAP_FAILED) {
        ::munmap(probe, *policy.address_space_bytes);
        s->applied = false;
        s->detail = "set, but not enforced here: a reservation past it succeeded";
      }
    }
  } else {
    report.add(kLimitAs, false, "no host memory limit given");
  }
  limit(kLimitFsize, RLIMIT_FSIZE, policy.max_file_bytes);
  limit(kLimitCore, RLIMIT_CORE, 0);
}

void set_environment(const Policy& policy, Report& report) {
  if (refused(policy, kEnvironment)) return report.add(kEnvironment, false, kSimulated);
  ::clearenv();
  std::string names;
  for (const auto& [k, v] : policy.environment) {
    ::setenv(k.c_str(), v.c_str(), 1);
    names += (names.empty() ? "" : " ") + k;
  }
  report.add(kEnvironment, true, names.empty() ? "empty" : names);
}

[[noreturn]] void run_body(const std::function<int(Report&)>& body, Report& report) {
  int rc = 125;
  try {
    rc = body(report);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nuvo-run: the contained process failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "nuvo-run: the contained process failed with an unknown exception\n");
  }
  std::fflush(nullptr);
  ::_exit(rc);
}

// Ends this process the way `info` says the one it waited for ended.
[[noreturn]] void pass_on(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) ::_exit(info.si_status);
  const int sig = info.si_status;
  ::signal(sig, SIG_DFL);
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_UNBLOCK, &all, nullptr);
  ::kill(::getpid(), sig);
  ::_exit(128 + sig);
}

// The PID namespace's first process: builds the view, then starts the body as its only
// child and reaps whatever ends inside until the body has ended; its own end then ends
// every process left in the namespace. The body is not the first process itself because
// the kernel spares that one the signals it sends itself (a raise(SIGSEGV) or abort()
// in plug-in code must end it as anywhere else).
[[noreturn]] void namespace_init(const Policy& policy, Report& report, bool mount_ns, bool user_ns, int status_w,
                                 std::vector<Source>& sources, const std::function<int(Report&)>& body) {
  build_view(policy, report, true, mount_ns, sources);
  drop_capabilities(policy, report);
  const pid_t b = ::fork();
  if (b < 0) ::_exit(127);
  if (b == 0) {
    ::close(status_w);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    apply_limits(policy, report, user_ns);
    set_environment(policy, report);
    run_body(body, report);
  }
  close_all_but({status_w}, 3);
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED) != 0) {
      if (errno == EINTR) continue;
      ::_exit(127);
    }
    if (info.si_pid == b) {
      const std::int32_t ended[2] = {info.si_code, info.si_status};
      write_exact(status_w, ended, sizeof ended);
      ::_exit(0);
    }
  }
}

// The first child: joins the cgroup, enters the namespaces, and (with a PID namespace)
// starts the namespace's first process and waits for it. Never returns.
[[noreturn]] void first_child(const Policy& policy, Report report, const std::string& cgroup, pid_t parent,
                              int sync_w, int ack_r, const std::function<int(Report&)>& body) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  // The waits below need their children's ends reported, whatever the runner made of
  // SIGCHLD and its signal mask.
  ::signal(SIGCHLD, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  report.add(kProcessGroup, true);
  if (!cgroup.empty()) {
    if (int e = write_file(cgroup + "/cgroup.procs", std::to_string(::getpid())); e != 0) {
      for (const char* n : {kCgroup, kCgroupMemory, kCgroupPids}) {
        if (Step* s = find_step(report, n); s && s->applied) {
          s->applied = false;
          s->detail = "joining the cgroup: " + errno_text(e);
        }
      }
    }
  }
  bool become_ns_root = false;
  const bool user_ns = enter_user_namespace(policy, report, sync_w, ack_r, become_ns_root);
  const char* note = user_ns ? "" : " (without a user namespace this needs privileges)";
  bool mount_ns = false, net_ns = false, ipc_ns = false, pid_ns = false;
  unshare_step(policy, report, kMountNs, CLONE_NEWNS, mount_ns, note);
  // The view's paths are opened with the runner's identity (folders on the way that only
  // it may enter), in the new mount namespace (a bind takes only mounts of its own).
  std::vector<Source> sources = mount_ns ? open_sources(policy) : std::vector<Source>{};
  if (become_ns_root && (::setgroups(0, nullptr) != 0 || ::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0)) {
    if (Step* st = find_step(report, kUserNs)) st->detail = "entered, but becoming its user 0 failed: " + errno_text(errno);
  }
  // A change of credentials (the new namespace's, root's identity given up) clears the
  // parent-death signal: set it again, then make sure the parent did not die meanwhile.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  unshare_step(policy, report, kNetNs, CLONE_NEWNET, net_ns, note);
  unshare_step(policy, report, kIpcNs, CLONE_NEWIPC, ipc_ns, note);
  unshare_step(policy, report, kPidNs, CLONE_NEWPID, pid_ns, note);
  // The core-file limit is this waiter's too: it may end by the signal it passes on.
  ::setrlimit(RLIMIT_CORE, std::array<rlimit, 1>{rlimit{0, 0}}.data());

  pid_t inner = 0;
  int hup_w = -1, status_r = -1;
  if (pid_ns) {
    int hup[2], st[2];
    if (::pipe2(hup, O_CLOEXEC) != 0 || ::pipe2(st, O_CLOEXEC) != 0) ::_exit(127);
    inner = ::fork();
    if (inner < 0) ::_exit(127);
    if (inner == 0) {
      ::close(hup[1]);
      ::close(st[0]);
      ::close(sync_w);
      ::close(ack_r);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      pollfd p{hup[0], POLLIN, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLIN))) ::_exit(127);  // the waiter died first
      ::close(hup[0]);
      namespace_init(policy, report, mount_ns, user_ns, st[1], sources, body);
    }
    ::close(hup[0]);
    ::close(st[1]);
    hup_w = hup[1];  // stays open in this waiter until it ends
    status_r = st[0];
  }
  // Tell the parent the namespace's first process (0 if there is none), and wait until it
  // holds a descriptor for it, so that the number cannot name another process by then.
  const std::int32_t v = inner;
  write_exact(sync_w, &v, sizeof v);
  char ack = 0;
  read_exact(ack_r, &ack, 1);
  ::close(sync_w);
  ::close(ack_r);
  if (!pid_ns) {
    build_view(policy, report, false, mount_ns, sources);
    drop_capabilities(policy, report);
    apply_limits(policy, report, user_ns);
    set_environment(policy, report);
    run_body(body, report);
  }
  close_all_but({hup_w, status_r}, 3);
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(inner), &info, WEXITED) != 0) {
    if (errno != EINTR) ::_exit(127);
  }
  // How the body ended, as the namespace's first process saw it; nothing when that process
  // was itself killed (the tree's end from outside), whose status then stands.
  std::int32_t ended[2];
  if (info.si_code == CLD_EXITED && read_exact(status_r, ended, sizeof ended)) {
    info.si_code = ended[0];
    info.si_status = ended[1];
  }
  pass_on(info);
}

}  // namespace

void Report::add(std::string name, bool applied, std::string detail) {
  steps.push_back(Step{std::move(name), applied, std::move(detail)});
}

nlohmann::json Report::to_json() const {
  nlohmann::json applied = nlohmann::json::array();
  nlohmann::json not_applied = nlohmann::json::array();
  for (const auto& s : steps) {
    if (s.applied) {
      nlohmann::json a = {{"name", s.name}};
      if (!s.detail.empty()) a["detail"] = s.detail;
      applied.push_back(std::move(a));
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
      cgroup_(std::exchange(other.cgroup_, {})),
      reaped_(other.reaped_),
      status_(other.status_),
      pidfd_(std::exchange(other.pidfd_, -1)),
      inner_pidfd_(std::exchange(other.inner_pidfd_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    cgroup_ = std::exchange(other.cgroup_, {});
    reaped_ = other.reaped_;
    status_ = other.status_;
    pidfd_ = std::exchange(other.pidfd_, -1);
    inner_pidfd_ = std::exchange(other.inner_pidfd_, -1);
  }
  return *this;
}

Child::~Child() { release(); }

void Child::release() {
  if (pid_ > 0 && !reaped_) {
    kill_all();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    status_ = status;
  }
  remove_cgroup(cgroup_);
  cgroup_.clear();
  if (pidfd_ >= 0) ::close(pidfd_);
  if (inner_pidfd_ >= 0) ::close(inner_pidfd_);
  pidfd_ = inner_pidfd_ = -1;
  pid_ = -1;
}

void Child::kill_all() {
  kill_cgroup(cgroup_);
  if (inner_pidfd_ >= 0) pidfd_kill(inner_pidfd_);
  if (pid_ <= 0 || reaped_) return;  // the number may name another process by now
  ::kill(-pid_, SIGKILL);
  if (pidfd_ >= 0) {
    pidfd_kill(pidfd_);
  } else {
    ::kill(pid_, SIGKILL);
  }
}

std::optional<int> Child::wait_until(std::chrono::steady_clock::time_point deadline) {
  if (pid_ <= 0) return std::nullopt;
  if (reaped_) return status_;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      status_ = status;
      return status_;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 1)));
    }
  }
}

Child spawn(const Policy& policy, std::function<int(Report&)> body) {
  Report report;
  report.mode = policy.mode;
  const pid_t parent = ::getpid();
  Child child;
  // What stdio holds unwritten would otherwise be written twice, once by the body's end.
  std::fflush(nullptr);

  if (policy.mode == Mode::None) {
    for (const char* s : kAllSteps) report.add(s, false, "containment none");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("containment: fork: " + errno_text(errno));
    if (pid == 0) {
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      report.steps.insert(report.steps.begin(), Step{kProcessGroup, true, {}});
      run_body(body, report);
    }
    ::setpgid(pid, pid);
    child.pid_ = pid;
    child.pidfd_ = pidfd_open(pid);
    return child;
  }

  child.cgroup_ = make_cgroup(policy, report);
  int sync[2], ack[2];
  if (::pipe2(sync, O_CLOEXEC) != 0) throw std::runtime_error("containment: pipe: " + errno_text(errno));
  if (::pipe2(ack, O_CLOEXEC) != 0) {
    ::close(sync[0]);
    ::close(sync[1]);
    throw std::runtime_error("containment: pipe: " + errno_text(errno));
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    for (int fd : {sync[0], sync[1], ack[0], ack[1]}) ::close(fd);
    throw std::runtime_error("containment: fork: " + errno_text(e));
  }
  if (pid == 0) {
    ::close(sync[0]);
    ::close(ack[1]);
    first_child(policy, std::move(report), child.cgroup_, parent, sync[1], ack[0], body);
  }
  ::close(sync[1]);
  ::close(ack[0]);
  ::setpgid(pid, pid);
  child.pid_ = pid;
  child.pidfd_ = pidfd_open(pid);

  // The namespace's first process, as soon as the child names it (bounded: if the child
  // dies first, its descriptor says so).
  std::int32_t inner = 0;
  bool named = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    pollfd p[2] = {{sync[0], POLLIN, 0}, {child.pidfd_, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const int n = ::poll(p, child.pidfd_ >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (p[0].revents) {
      std::int32_t message = 0;
      if (!read_exact(sync[0], &message, sizeof message)) break;
      if (message == kAskForMaps) {
        const std::int32_t e = write_maps("/proc/" + std::to_string(pid), kNobody, kNobody, true);
        if (!write_exact(ack[1], &e, sizeof e)) break;
        continue;
      }
      inner = message;
      named = true;
      break;
    }
    if (p[1].revents) break;
  }
  ::close(sync[0]);
  if (named && inner > 0) child.inner_pidfd_ = pidfd_open(inner);
  const char go = 1;
  write_exact(ack[1], &go, 1);
  ::close(ack[1]);
  return child;
}

namespace {

#if NUVO_RUN_HAVE_SECCOMP
// The system calls the plug-in's process may make without conditions: files through the
// descriptors and the view it has, memory, threads and their synchronisation, time,
// signals to itself, and the queries a C++ runtime, the loader and the device layer make.
constexpr const char* kAllowed[] = {
    // descriptors and files (the view is read-only; /tmp is private)
    "read", "write", "readv", "writev", "pread64", "pwrite64", "preadv", "pwritev", "preadv2", "pwritev2",
    "open", "openat", "openat2", "creat", "close", "close_range", "dup", "dup2", "dup3", "fcntl", "lseek",
    "stat", "fstat", "lstat", "newfstatat", "statx", "statfs", "fstatfs", "access", "faccessat", "faccessat2",
    "readlink", "readlinkat", "getdents", "getdents64", "getcwd", "chdir", "fchdir", "mkdir", "mkdirat",
    "rmdir", "unlink", "unlinkat", "rename", "renameat", "renameat2", "link", "linkat", "symlink",
    "symlinkat", "chmod", "fchmod", "fchmodat", "truncate", "ftruncate", "fallocate", "fsync", "fdatasync",
    "flock", "utimensat", "umask", "fadvise64", "readahead", "sendfile", "copy_file_range", "splice", "tee",
    "pipe", "pipe2", "poll", "ppoll", "select", "pselect6", "epoll_create", "epoll_create1", "epoll_ctl",
    "epoll_wait", "epoll_pwait", "epoll_pwait2", "eventfd", "eventfd2", "timerfd_create", "timerfd_settime",
    "timerfd_gettime", "signalfd", "signalfd4", "memfd_create",
    // the channel, when it is a socket the runner made: use, never make or connect
    "sendmsg", "recvmsg", "sendto", "recvfrom", "sendmmsg", "recvmmsg", "shutdown", "getsockopt",
    "getsockname", "getpeername",
    // memory
    "mmap", "munmap", "mprotect", "mremap", "madvise", "brk", "msync", "mincore", "mlock", "munlock",
    "membarrier", "get_mempolicy",
    // threads and their synchronisation (clone itself: threads only, below)
    "futex", "futex_waitv", "set_robust_list", "get_robust_list", "set_tid_address", "rseq", "sched_yield",
    "sched_getaffinity", "sched_getparam", "sched_getscheduler", "sched_getattr",
    "sched_get_priority_max", "sched_get_priority_min", "getcpu", "arch_prctl", "prctl",
    // time
    "nanosleep", "clock_nanosleep", "clock_gettime", "clock_getres", "gettimeofday", "time", "getrusage",
    "times", "alarm", "setitimer", "getitimer", "timer_create", "timer_settime", "timer_gettime",
    "timer_getoverrun", "timer_delete",
    // identity and the machine, read only
    "getpid", "gettid", "getppid", "getuid", "geteuid", "getgid", "getegid", "getresuid", "getresgid",
    "getgroups", "getpgid", "getpgrp", "getsid", "capget", "uname", "sysinfo", "getrandom", "getrlimit",
    "setrlimit", "getpriority",
    // signals of its own
    "rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "rt_sigsuspend", "rt_sigpending", "rt_sigtimedwait",
    "sigaltstack", "restart_syscall", "pause",
    // the end
    "exit", "exit_group", "wait4", "waitid",
};

// Refused with EPERM by name, so that the refusal reads as one (the rest of the calls not
// allowed read as absent, ENOSYS, which is what makes libraries take their fallbacks).
constexpr const char* kRefused[] = {
    // networks and new sockets
    "socket", "socketpair", "connect", "bind", "listen", "accept", "accept4",
    // other processes
    "ptrace", "process_vm_readv", "process_vm_writev", "kcmp", "pidfd_open", "pidfd_send_signal",
    "pidfd_getfd", "process_madvise", "process_mrelease", "setsid", "setpgid", "ioprio_set",
    "sched_setscheduler", "sched_setparam", "sched_setattr", "setpriority", "migrate_pages", "move_pages",
    // the cores a run may use are the runner's to choose (a sweep pins each run to its own);
    // the new mask is behind a pointer, so no rule could let a thread only narrow it
    "sched_setaffinity",
    // new processes and programs
    "fork", "vfork", "execve", "execveat",
    // mounts and namespaces
    "mount", "umount", "umount2", "pivot_root", "chroot", "unshare", "setns", "open_tree", "move_mount",
    "fsopen", "fsconfig", "fsmount", "fspick", "mount_setattr",
    // identity and privileges
    "setuid", "setgid", "setreuid", "setregid", "setresuid", "setresgid", "setgroups", "setfsuid",
    "setfsgid", "capset", "personality", "seccomp", "chown", "fchown", "lchown", "fchownat",
    // the kernel and the machine
    "bpf", "perf_event_open", "userfaultfd", "io_uring_setup", "io_uring_enter", "io_uring_register",
    "keyctl", "add_key", "request_key", "kexec_load", "kexec_file_load", "init_module", "finit_module",
    "delete_module", "reboot", "swapon", "swapoff", "sethostname", "setdomainname", "iopl", "ioperm", "acct",
    "quotactl", "settimeofday", "clock_settime", "clock_adjtime", "adjtimex", "syslog", "vhangup", "mknod",
    "mknodat", "open_by_handle_at", "name_to_handle_at", "lookup_dcookie", "fanotify_init",
};

// ioctls that standard output and error may see (a terminal's queries, descriptor flags):
// never TIOCSTI and the like, which would type into the operator's terminal.
constexpr unsigned long kSafeIoctls[] = {TCGETS, TIOCGWINSZ, TIOCGPGRP, FIONREAD, FIONBIO, FIOCLEX, FIONCLEX};

int nr(const char* name) { return seccomp_syscall_resolve_name(name); }

scmp_arg_cmp arg(unsigned index, scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0) {
  return scmp_arg_cmp{index, op, a, b};
}

// 0 or the negative errno of the first failure.
int build_filter(scmp_filter_ctx ctx, const Policy& policy, std::size_t& rules) {
  int rc = 0;
  auto add = [&](std::uint32_t action, const char* name, unsigned count, const scmp_arg_cmp* args) {
    const int n = nr(name);
    if (n == __NR_SCMP_ERROR) return;  // not a call of this architecture
    const int r = seccomp_rule_add_array(ctx, action, n, count, args);
    if (r != 0 && rc == 0) rc = r;
    if (r == 0) ++rules;
  };
  for (const char* n : kAllowed) add(SCMP_ACT_ALLOW, n, 0, nullptr);
  for (const char* n : kRefused) add(SCMP_ACT_ERRNO(EPERM), n, 0, nullptr);
  // clone3 is not on the list, so it is answered "absent" (ENOSYS) like every call not
  // named: glibc then takes clone, whose flags a filter can see (clone3's sit in memory).
  {
    const scmp_arg_cmp thread[] = {arg(0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)};
    const scmp_arg_cmp process[] = {arg(0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)};
    add(SCMP_ACT_ALLOW, "clone", 1, thread);
    add(SCMP_ACT_ERRNO(EPERM), "clone", 1, process);
  }
  // Signals only to itself (its own threads through tgkill with its own group).
  const auto self = static_cast<scmp_datum_t>(::getpid());
  {
    const scmp_arg_cmp mine[] = {arg(0, SCMP_CMP_EQ, self)};
    const scmp_arg_cmp other[] = {arg(0, SCMP_CMP_NE, self)};
    for (const char* n : {"kill", "tgkill", "tkill", "rt_sigqueueinfo", "rt_tgsigqueueinfo"}) {
      add(SCMP_ACT_ALLOW, n, 1, mine);
      add(SCMP_ACT_ERRNO(EPERM), n, 1, other);
    }
    // Limits: its own (glibc's getrlimit is prlimit64 on pid 0), never another's.
    const scmp_arg_cmp own[] = {arg(0, SCMP_CMP_EQ, 0)};
    const scmp_arg_cmp not_own[] = {arg(0, SCMP_CMP_NE, 0)};
    add(SCMP_ACT_ALLOW, "prlimit64", 1, own);
    add(SCMP_ACT_ERRNO(EPERM), "prlimit64", 1, not_own);
  }
  // ioctl: on a real GPU the driver is driven through its nodes' ioctls, any on descriptors
  // above standard error; standard input, output and error (possibly a terminal) get only
  // the harmless queries, and without a GPU so does every descriptor.
  for (unsigned long req : kSafeIoctls) {
    const scmp_arg_cmp any_fd[] = {arg(1, SCMP_CMP_MASKED_EQ, 0xffffffffu, req)};
    const scmp_arg_cmp std_fd[] = {arg(0, SCMP_CMP_LE, 2), arg(1, SCMP_CMP_MASKED_EQ, 0xffffffffu, req)};
    if (policy.gpu_device_nodes) {
      add(SCMP_ACT_ALLOW, "ioctl", 2, std_fd);
    } else {
      add(SCMP_ACT_ALLOW, "ioctl", 1, any_fd);
    }
  }
  if (policy.gpu_device_nodes) {
    const scmp_arg_cmp device_fd[] = {arg(0, SCMP_CMP_GT, 2)};
    add(SCMP_ACT_ALLOW, "ioctl", 1, device_fd);
  }
  return rc;
}

void apply_seccomp(const Policy& policy, Report& report) {
  if (refused(policy, kSeccomp)) return report.add(kSeccomp, false, kSimulated);
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ERRNO(ENOSYS));
  if (ctx == nullptr) return report.add(kSeccomp, false, "seccomp_init failed");
  // Every thread of the process (the device layer's workers too) gets the filter; the
  // no_new_privs it needs is set, and reported, by lock_down itself.
  seccomp_attr_set(ctx, SCMP_FLTATR_CTL_NNP, 0);
  seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1);
  // A call through another architecture's entry (x86-64's 32-bit int 0x80) would have other
  // numbers than the list's: it ends the process.
  seccomp_attr_set(ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
  std::size_t rules = 0;
  int rc = build_filter(ctx, policy, rules);
  if (rc != 0) {
    seccomp_release(ctx);
    return report.add(kSeccomp, false, "building the filter: " + errno_text(-rc));
  }
  rc = seccomp_load(ctx);
  seccomp_release(ctx);
  if (rc != 0) return report.add(kSeccomp, false, "loading the filter: " + errno_text(-rc));
  g_filtered = true;
  report.add(kSeccomp, true,
             "allow-list of " + std::to_string(rules) + " rules" + (policy.gpu_device_nodes ? ", GPU ioctls" : ""));
}
#else
void apply_seccomp(const Policy& policy, Report& report) {
  report.add(kSeccomp, false, refused(policy, kSeccomp) ? kSimulated : "the runner was built without libseccomp");
}
#endif

}  // namespace

void lock_down(const Policy& policy, Report& report) {
  if (policy.mode == Mode::None) return;  // spawn listed these steps as not applied
  if (refused(policy, kDescriptors)) {
    report.add(kDescriptors, false, kSimulated);
  } else {
    close_all_but(policy.keep_fds, 3);
    std::string kept = "kept 0 1 2";
    std::vector<int> keep = policy.keep_fds;
    std::sort(keep.begin(), keep.end());
    for (int fd : keep) {
      if (fd > 2 && ::fcntl(fd, F_GETFD) >= 0) kept += " " + std::to_string(fd);
    }
    report.add(kDescriptors, true, kept);
  }
  bool nnp = false;
  if (refused(policy, kNoNewPrivs)) {
    report.add(kNoNewPrivs, false, kSimulated);
  } else if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    report.add(kNoNewPrivs, false, "prctl: " + errno_text(errno));
  } else {
    nnp = true;
    report.add(kNoNewPrivs, true);
  }
  // Without no_new_privs the kernel takes a filter only from a privileged process; the
  // report then says why it failed.
  (void)nnp;
  apply_seccomp(policy, report);
}

std::vector<std::string> mapped_library_paths() {
  std::vector<std::string> out;
  std::set<std::string> seen;
  std::istringstream maps(read_file("/proc/self/maps"));
  for (std::string line; std::getline(maps, line);) {
    const std::size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string path = line.substr(slash);
    if (path.find(" (deleted)") != std::string::npos) continue;
    const std::size_t base = path.rfind('/');
    if (path.find(".so", base) == std::string::npos) continue;
    if (path.rfind("/proc/", 0) == 0 || path.rfind("/memfd:", 0) == 0) continue;
    if (seen.insert(path).second) out.push_back(path);
  }
  if (exists("/etc/ld.so.cache")) out.emplace_back("/etc/ld.so.cache");
  return out;
}

}  // namespace nuvo_run::containment

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
// The leak checker's own switch: a filtered process is not leak-checked at its end (it could
// not stop its threads to look). The runner's process and processes never filtered still are.
extern "C" __attribute__((visibility("default"), used)) int __lsan_is_turned_off() {
  return nuvo_run::containment::g_filtered.load() ? 1 : 0;
}
#endif
#endif
