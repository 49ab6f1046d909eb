// Runs the host runner as a program on one algorithm's plug-in and module and
// reads its JSON report (tests of the search algorithms).
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

namespace nuvo_search_testing {

struct RunnerRun {
  int status = -1;
  nlohmann::json report;
  std::string out;

  const nlohmann::json& result() const { return report.at("result"); }
  bool ok() const { return report.contains("result") && report["result"].value("ok", false); }
  double score() const { return report.at("result").at("score").get<double>(); }
  double exact() const { return report.at("reference").at("exact").get<double>(); }
  double random() const { return report.at("reference").at("random").get<double>(); }
  double gap() const { return (score() - exact()) / (random() - exact()); }
  // The error's message and its causes, joined by ": ".
  std::string error_text() const {
    if (!report.contains("result") || !report["result"].contains("error")) return {};
    std::string t = report["result"]["error"].get<std::string>();
    for (const auto& c : report["result"].value("causes", nlohmann::json::array()))
      t += ": " + c.get<std::string>();
    return t;
  }
};

// `env` ("NAME=value", empty: none) is set for the runner only; it goes through the
// environment rather than the command line so that the command's first word stays the
// runner (a cross build starts it under the emulator by that word).
inline RunnerRun run_runner(const std::string& algorithm, const std::string& args,
                            const std::string& env = {}) {
  RunnerRun r;
  const std::string cmd = std::string(NUVO_RUN_EXE) + " --quiet --json --algorithm " + algorithm +
                          " " + args + " 2>/dev/null";
  std::string name, old_value;
  bool had_old = false;
  if (const std::size_t eq = env.find('='); eq != std::string::npos) {
    name = env.substr(0, eq);
    if (const char* v = std::getenv(name.c_str())) {
      had_old = true;
      old_value = v;
    }
    ::setenv(name.c_str(), env.substr(eq + 1).c_str(), 1);
  }
  struct Restore {
    const std::string& name;
    const std::string& old_value;
    bool had_old;
    ~Restore() {
      if (name.empty()) return;
      if (had_old)
        ::setenv(name.c_str(), old_value.c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  } restore{name, old_value, had_old};
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.report = nlohmann::json::parse(r.out, nullptr, false);
  return r;
}

// A JSON text as one shell word.
inline std::string quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace nuvo_search_testing
