// Runs one job of the runner inside the containment and prints its events, one JSON line
// each: the honest algorithms must give the same results contained as not.
//   contained_job standard|none ROOT [runner options...]
// ROOT: the folders the contained process may read, separated by ':' (the source and build
// trees, with the dependencies the bootstrap unpacked).
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "containment.hpp"
#include "job.hpp"
#include "options.hpp"

using namespace nuvo_run;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: contained_job standard|none ROOT [runner options...]\n");
    return 2;
  }
  const std::string mode = argv[1];
  Options o = parse_options(std::vector<std::string>(argv + 3, argv + argc));
  int report[2];
  if (::pipe(report) != 0) return 2;

  containment::Policy policy;
  policy.mode = mode == "none" ? containment::Mode::None : containment::Mode::Standard;
  policy.read_only_paths = containment::mapped_library_paths();
  for (std::string roots = argv[2]; !roots.empty();) {
    const std::size_t colon = roots.find(':');
    policy.read_only_paths.push_back(roots.substr(0, colon));
    roots = colon == std::string::npos ? std::string() : roots.substr(colon + 1);
  }
  policy.keep_fds = {report[1]};
  policy.environment = {{"PATH", "/usr/bin:/bin"}};
  if (const char* v = std::getenv("LD_LIBRARY_PATH")) policy.environment.emplace_back("LD_LIBRARY_PATH", v);
  policy.max_file_bytes = 16u << 20;
  const int fd = report[1];
  containment::Child child = containment::spawn(policy, [&](containment::Report& r) {
    ::close(report[0]);
    containment::lock_down(policy, r);
    const std::string line = nlohmann::json{{"event", "containment"}, {"report", r.to_json()}}.dump() + "\n";
    if (::write(fd, line.data(), line.size()) < 0) return 1;
    return run_job(o, fd);
  });
  ::close(report[1]);
  std::string text;
  char buf[65536];
  for (;;) {
    pollfd p{report[0], POLLIN, 0};
    if (::poll(&p, 1, 120000) <= 0) break;
    const ssize_t n = ::read(report[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  const auto status = child.wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(120));
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (!status) return 3;
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
}
