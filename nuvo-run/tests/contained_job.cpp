// Runs one job through the runner with the plug-in's process contained or not, and prints
// the parts of its report that must not depend on that, one JSON line each: the
// containment applied, the call's result and the counters after it.
//   contained_job standard|none ROOT [runner options...]
// ROOT is accepted for the callers' sake: the runner decides the contained process's view.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: contained_job standard|none ROOT [runner options...]\n");
    return 2;
  }
  std::vector<std::string> args = {NUVO_RUN_EXE, "--json", "--containment", argv[1]};
  for (int i = 3; i < argc; ++i) args.emplace_back(argv[i]);
  int out[2];
  if (::pipe(out) != 0) return 2;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> v;
    for (std::string& a : args) v.push_back(a.data());
    v.push_back(nullptr);
    ::execv(v[0], v.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  const nlohmann::json r = nlohmann::json::parse(text, nullptr, false);
  if (!r.is_object()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 3;
  }
  auto line = [](const nlohmann::json& e) { std::printf("%s\n", e.dump().c_str()); };
  if (r.contains("containment")) line({{"event", "containment"}, {"report", r["containment"]}});
  if (r.contains("result")) {
    nlohmann::json e = r["result"];
    e["event"] = "result";
    line(e);
  }
  if (r.contains("counters")) line({{"event", "counters"}, {"when", "after"}, {"values", r["counters"]}});
  if (!WIFEXITED(st)) return 128 + WTERMSIG(st);
  return WEXITSTATUS(st);
}
