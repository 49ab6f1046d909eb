// Compares the metered variants of the workloads with the plain build:
//  - wall: median over rounds of the ratio variant/plain, each round running the two
//    programs back to back in alternating order (best of two runs of each workload);
//  - instructions: callgrind's count of each workload's own function (inputs built
//    outside it), on copies stripped of debug information;
//  - code size: text bytes of each variant's workload objects, and the first-level
//    instruction-cache misses callgrind's cache simulation sees for plain and registers.
//
//   nuvo_metering_bench [--rounds N] [--no-count] [--variants a,b,...]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each name ties three things together: the first column a variant program prints, the key of the
// result maps, and the suffix of the bench_ function that callgrind is told to count.
const char* const kWorkloads[] = {"sort", "hash_map", "json", "calls"};

struct Variant {
  std::string name, program, archive;
};

// Captures stdout only. When popen fails the result is an empty string, which the parsers of
// timings and sizes turn into an empty map or a total of 0.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

struct Timing {
  double ns = 0;
  std::string check;
};

// Reads whitespace-separated triples and stops at the first that does not fit. The checksum stays
// text because it is only compared for equality.
std::map<std::string, Timing> timings(const std::string& out) {
  std::map<std::string, Timing> t;
  std::istringstream in(out);
  std::string name, check;
  double ns;
  while (in >> name >> ns >> check) t[name] = {ns, check};
  return t;
}

// Taken by value so that sorting leaves the caller's samples in round order. An even count
// averages the middle two: 1.10, 1.02, 1.06, 1.04 gives (1.04 + 1.06) / 2 = 1.05. No samples gives
// 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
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

// The numbers of callgrind's "Collected :" line.
std::vector<double> collected(const std::string& out) {
  std::vector<double> v;
  // The last match counts. 11 is the length of the searched text, so the substring starts just
  // behind the colon and runs to the end of the line.
  const size_t at = out.rfind("Collected :");
  if (at == std::string::npos) return v;
  std::istringstream in(out.substr(at + 11, out.find('\n', at) - at - 11));
  for (double x; in >> x;) v.push_back(x);
  return v;
}

// Runs the commands four at a time; their outputs (stdout and stderr) in order.
std::vector<std::string> run_all(const std::vector<std::string>& cmds) {
  std::vector<std::string> outs(cmds.size());
  // A whole group is started before its output is read, which makes its commands run side by side;
  // the next group waits until this one's pipes are closed.
  for (size_t i = 0; i < cmds.size(); i += 4) {
    std::vector<FILE*> pipes;
    for (size_t j = i; j < std::min(cmds.size(), i + 4); ++j)
      pipes.push_back(popen((cmds[j] + " 2>&1").c_str(), "r"));
    for (size_t j = 0; j < pipes.size(); ++j) {
      // A command that could not be started keeps its slot, so outs[i + j] still belongs to cmds[i
      // + j]; its output stays empty.
      if (pipes[j] == nullptr) continue;
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, pipes[j])) > 0) outs[i + j].append(buf, n);
      pclose(pipes[j]);
    }
  }
  return outs;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 10;
  bool count = true;
  // Kept with a comma at both ends, so that a search for ",name," matches whole names and not
  // parts of longer ones; an empty string selects all variants.
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--no-count")) count = false;
    else if (!std::strcmp(argv[i], "--variants") && i + 1 < argc) only = "," + std::string(argv[++i]) + ",";
    else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--no-count] [--variants a,b,...]\n", argv[0]);
      return 2;
    }
  }
  std::vector<Variant> variants;
  {
    std::ifstream in(NUVO_BENCH_VARIANTS);
    // plain passes any filter because the ratios need it as denominator.
    for (Variant v; in >> v.name >> v.program >> v.archive;)
      if (v.name == "plain" || only.empty() || only.find("," + v.name + ",") != std::string::npos)
        variants.push_back(v);
  }
  // The loops below start at index 1 and take entry 0 as the baseline, so plain has to come first
  // in the list and at least one metered variant must follow.
  if (variants.size() < 2 || variants[0].name != "plain") {
    std::fprintf(stderr, "no variants listed in %s\n", NUVO_BENCH_VARIANTS);
    return 1;
  }
  const Variant& plain = variants[0];

  // Wall ratios of paired, order-swapped runs.
  std::map<std::string, std::map<std::string, std::vector<double>>> ratio;
  std::map<std::string, std::map<std::string, double>> plain_ns;
  bool mismatch = false;
  for (int r = 0; r < rounds; ++r)
    for (size_t i = 1; i < variants.size(); ++i) {
      // Round and variant index together decide the order: in round 0 variant 1 runs before plain
      // and variant 2 after it, and round 1 swaps both. An advantage of running first or second
      // thus falls on both sides in turn.
      const bool plain_first = (r + static_cast<int>(i)) % 2 == 0;
      std::map<std::string, Timing> p, m;
      if (plain_first) p = timings(run(plain.program + " 2"));
      m = timings(run(variants[i].program + " 2"));
      if (!plain_first) p = timings(run(plain.program + " 2"));
      for (const char* w : kWorkloads) {
        if (!p.count(w) || !m.count(w) || p[w].ns <= 0) continue;
        ratio[variants[i].name][w].push_back(m[w].ns / p[w].ns);
        plain_ns[variants[i].name][w] = p[w].ns;
        if (m[w].check != p[w].check) mismatch = true;
      }
    }

  // Instruction counts (and first-level instruction-cache misses) under callgrind.
  std::map<std::string, std::map<std::string, std::vector<double>>> counts;
  std::map<std::string, std::map<std::string, std::vector<double>>> cache;
  // With --no-count valgrind is not even probed; the count maps stay empty and the instruction
  // figures print as 0.
  const bool have_valgrind = count && std::system("valgrind --version >/dev/null 2>&1") == 0;
  if (have_valgrind) {
    char dir[] = "/tmp/nuvo_metering_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    // Filled in step: keys[i] names the variant, workload and kind of cmds[i], and is split again
    // at its spaces once the outputs are back.
    std::vector<std::string> cmds, keys;
    for (const Variant& v : variants) {
      const std::string stripped = std::string(dir) + "/" + v.name;
      if (std::system(("strip --strip-debug -o " + stripped + " " + v.program).c_str()) != 0)
        continue;
      for (const char* w : kWorkloads) {
        // Collection is switched on at entry to the named function and off when it returns. The
        // profile goes to /dev/null since only the totals printed on stderr are read.
        const std::string base = "valgrind --tool=callgrind --callgrind-out-file=/dev/null "
                                 "--toggle-collect=bench_" + std::string(w);
        cmds.push_back(base + " " + stripped + " 1 " + w);
        keys.push_back(v.name + " " + w + " ir");
        if (v.name == "plain" || v.name == "registers") {
          cmds.push_back(base + " --cache-sim=yes " + stripped + " 1 " + w);
          keys.push_back(v.name + " " + w + " cache");
        }
      }
    }
    const auto outs = run_all(cmds);
    for (size_t i = 0; i < cmds.size(); ++i) {
      std::istringstream k(keys[i]);
      std::string v, w, kind;
      k >> v >> w >> kind;
      (kind == "ir" ? counts : cache)[v][w] = collected(outs[i]);
    }
    std::system(("rm -rf " + std::string(dir)).c_str());
  }

  std::printf("wall = median of %d paired, order-swapped ratios; instr = callgrind Ir ratio\n",
              rounds);
  std::printf("%-10s", "variant");
  for (const char* w : kWorkloads) std::printf(" %19s", w);
  std::printf("\n%-10s", "");
  for (size_t k = 0; k < std::size(kWorkloads); ++k) std::printf(" %9s %9s", "wall", "instr");
  std::printf("\n");
  for (size_t i = 1; i < variants.size(); ++i) {
    const std::string& v = variants[i].name;
    std::printf("%-10s", v.c_str());
    for (const char* w : kWorkloads) {
      // operator[] creates an empty vector for a count that was never taken, so both are tested
      // before element 0, the instruction count, is read.
      const double instr = !counts[v][w].empty() && !counts["plain"][w].empty() &&
                                   counts["plain"][w][0] > 0
                               ? counts[v][w][0] / counts["plain"][w][0]
                               : 0;
      std::printf(" %9.3f %9.3f", median(ratio[v][w]), instr);
    }
    std::printf("\n");
  }
  std::printf("%-10s", "plain ms");
  for (const char* w : kWorkloads) std::printf(" %9.2f %9s", plain_ns[variants[1].name][w] / 1e6, "");
  std::printf("\n%-10s", "plain Ir");
  for (const char* w : kWorkloads)
    std::printf(" %19.0f", counts["plain"][w].empty() ? 0 : counts["plain"][w][0]);
  std::printf("\n");
  if (mismatch) std::printf("CHECKSUM MISMATCH between a metered variant and plain\n");

  const long plain_text = text_bytes(plain.archive);
  std::printf("code size (text bytes of the workload objects): plain %ld", plain_text);
  for (size_t i = 1; i < variants.size(); ++i) {
    const long t = text_bytes(variants[i].archive);
    std::printf(", %s %.2fx", variants[i].name.c_str(), plain_text > 0 ? double(t) / plain_text : 0);
  }
  std::printf("\n");
  if (!cache["plain"].empty()) {
    // Collected events with --cache-sim=yes: Ir Dr Dw I1mr D1mr D1mw ILmr DLmr DLmw.
    std::printf("first-level instruction-cache misses per 1000 instructions (plain -> registers):");
    for (const char* w : kWorkloads) {
      const auto& p = cache["plain"][w];
      const auto& m = cache["registers"][w];
      // Index 3 is I1mr and index 0 Ir: 500 misses in 2,000,000 instructions print as 0.250.
      if (p.size() > 3 && m.size() > 3 && p[0] > 0 && m[0] > 0)
        std::printf(" %s %.3f -> %.3f;", w, 1000 * p[3] / p[0], 1000 * m[3] / m[0]);
    }
    std::printf("\n");
  }
  return mismatch ? 1 : 0;
}
