/*
 * Captures what a plug-in's `help` prints by loading and calling it in a forked child whose
 * standard output is a pipe.
 */
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "runner_json.hpp"

namespace nuvo_search_testing {

std::string plugin_help(const std::string& plugin) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    void* lib = ::dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) ::_exit(2);
    auto help = reinterpret_cast<void (*)()>(::dlsym(lib, "help"));
    if (!help) ::_exit(3);
    help();
    // `_exit` does not flush stdio, so text still buffered would be lost.
    std::fflush(stdout);
    ::_exit(0);
  }
  ::close(fds[1]);
  // Drained before `waitpid`: a child blocked on a full pipe would never exit.
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  // `st` is the raw wait status: on Linux, exit code 2 shows as 512.
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
    return "help ended with status " + std::to_string(st) + ": " + out;
  return out;
}

}  // namespace nuvo_search_testing
