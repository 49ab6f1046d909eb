// Helpers of the binding tests: a temporary folder of links (a controlled search path),
// and running a child program with a given LD_LIBRARY_PATH, collecting its key=value lines.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace ombrix_test {

class LinkDir {
 public:
  LinkDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ombrix-links-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~LinkDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  LinkDir(const LinkDir&) = delete;
  LinkDir& operator=(const LinkDir&) = delete;

  // Makes `name` in the folder a link to `target`.
  void link(const std::string& name, const std::string& target) const {
    std::filesystem::create_symlink(target, path_ / name);
  }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

struct ChildResult {
  int exit_status = -1;  // -1 if it did not exit normally
  std::string out;
  std::map<std::string, std::string> values;  // key=value lines of its output

  std::string get(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? std::string("<absent>") : it->second;
  }
};

// Runs `args` with LD_LIBRARY_PATH set to `search_path` (the rest of the environment kept).
inline ChildResult run_child(const std::vector<std::string>& args, const std::string& search_path) {
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    if (std::string_view(*e).starts_with("LD_LIBRARY_PATH=")) continue;
    env_store.emplace_back(*e);
  }
  env_store.push_back("LD_LIBRARY_PATH=" + search_path);
  std::vector<char*> envp, argv;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args_store = args;
  for (auto& s : args_store) argv.push_back(s.data());
  argv.push_back(nullptr);

  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    throw std::runtime_error("posix_spawn failed for " + args[0]);
  }
  ChildResult r;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) r.values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return r;
}

inline bool file_exists(const std::string& p) { return !p.empty() && std::filesystem::exists(p); }

}  // namespace ombrix_test
