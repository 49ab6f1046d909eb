// Runs the plain and the metered builds of the workloads in turns, and prints the
// metered/plain time ratio per workload and the code-size growth of the metered objects.
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

struct Timing {
  double ns = 1e30;
  std::string check;
};

void merge(std::map<std::string, Timing>& best, const std::string& out) {
  std::istringstream in(out);
  std::string name, check;
  double ns;
  while (in >> name >> ns >> check) {
    Timing& t = best[name];
    if (ns < t.ns) t.ns = ns;
    t.check = check;
  }
}

// Bytes of code (text) in a static library, summed over its objects.
long text_bytes(const std::string& archive) {
  std::istringstream in(run("size " + archive + " 2>/dev/null"));
  std::string line;
  long total = 0;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    long text = 0;
    if (std::sscanf(line.c_str(), "%ld", &text) == 1) total += text;
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const std::vector<std::pair<std::string, std::string>> variants = {
      {"plain", NUVO_BENCH_PLAIN},
      {"registers", NUVO_BENCH_REGISTERS},
      {"direct", NUVO_BENCH_DIRECT}};
  std::map<std::string, std::map<std::string, Timing>> best;
  for (int r = 0; r < rounds; ++r)
    for (const auto& [name, exe] : variants) merge(best[name], run(exe + " 3"));

  std::printf("%-10s %12s %12s %12s %10s %10s\n", "workload", "plain ms", "registers",
              "direct", "reg/plain", "dir/plain");
  for (const auto& [workload, plain] : best["plain"]) {
    const Timing& reg = best["registers"][workload];
    const Timing& dir = best["direct"][workload];
    std::printf("%-10s %12.2f %12.2f %12.2f %10.3f %10.3f%s\n", workload.c_str(),
                plain.ns / 1e6, reg.ns / 1e6, dir.ns / 1e6, reg.ns / plain.ns,
                dir.ns / plain.ns,
                (reg.check == plain.check && dir.check == plain.check) ? ""
                                                                        : "  CHECKSUM MISMATCH");
  }
  const long plain_text = text_bytes(NUVO_BENCH_LIB_PLAIN);
  const long reg_text = text_bytes(NUVO_BENCH_LIB_REGISTERS);
  const long dir_text = text_bytes(NUVO_BENCH_LIB_DIRECT);
  if (plain_text > 0)
    std::printf("code size (text bytes): plain %ld, registers %ld (%.2fx), direct %ld (%.2fx)\n",
                plain_text, reg_text, double(reg_text) / plain_text, dir_text,
                double(dir_text) / plain_text);
  return 0;
}
