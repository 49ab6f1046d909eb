/*
 * Turns the command line into an Options value and supplies the helpers for working with it:
 * timeouts, plug-in lookup, seed text and the help text. parse_options starts from
 * default_options, overwrites fields as it walks the arguments, and settles what depends on
 * several options only after the last one. Bad input is reported by throwing
 * std::invalid_argument, with a message that mostly begins with the option at fault. The lookup
 * helpers touch the file system but report a miss as an empty string, so the caller must check for
 * that.
 */
#include "options.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <stdexcept>

#include "install_layout.hpp"
#include "nuvo_challenges/vector_search/error.hpp"

#ifndef NUVO_RUN_DEFAULT_PLUGIN
// Each of these names can be set by the build with a -D definition; the value here applies only
// when the build gives none.
#define NUVO_RUN_DEFAULT_PLUGIN "libvector_maximize.so"
#endif
#ifndef NUVO_RUN_DEFAULT_SIM_MODULE
#define NUVO_RUN_DEFAULT_SIM_MODULE "nuvo_vector_search_kernels.so"
#endif
#ifndef NUVO_RUN_DEFAULT_PTX_MODULE
#define NUVO_RUN_DEFAULT_PTX_MODULE "vector_search.ptx"
#endif
#ifndef NUVO_RUN_FINALIZE_SIM
#define NUVO_RUN_FINALIZE_SIM "nuvo_vector_search_finalize.so"
#endif
#ifndef NUVO_RUN_FINALIZE_PTX
#define NUVO_RUN_FINALIZE_PTX "finalize.ptx"
#endif
#ifndef NUVO_RUN_BUILD_PLUGIN_DIR
#define NUVO_RUN_BUILD_PLUGIN_DIR ""
#endif

namespace nuvo_run {
namespace vs = nuvo_challenges::vector_search;

namespace {
// Must stay exactly 64 hexadecimal digits: default_options passes it through parse_seed, so a
// malformed value would make every call of parse_options throw.
constexpr const char* kDefaultSeed =
    "6e75766f2d72756e2064656661756c742073656564206f6620746865206a6f62";  // "nuvo-run default seed of the job"
// Used both as the parsed default and in the help text, so it has to be text that vs::parse_track
// accepts.
constexpr const char* kDefaultTrack = "num_queries=100";
constexpr std::int64_t kDefaultFuel = 1'000'000'000;

// T sets the accepted range: a value that does not fit T is refused like any other bad text.
// std::from_chars skips no blanks and takes no leading '+', and it takes a '-' only for signed
// types.
template <class T>
T parse_number(const std::string& option, const std::string& text) {
  T value{};
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  // The p != end test refuses trailing characters: for "12x" from_chars succeeds with 12 but stops
  // at the 'x'.
  if (ec != std::errc{} || p != end || text.empty())
    throw std::invalid_argument(option + ": not a decimal number: '" + text + "'");
  return value;
}

vs::Track parse_track_or_throw(const std::string& text) {
  auto t = vs::parse_track(text);
  if (!t) throw std::invalid_argument("--track: " + vs::error_text(t.error()));
  return *t;
}

// stat follows symbolic links, so a link to a regular file counts, while a directory, a dangling
// link or an empty path does not. Read permission is not tested.
bool is_regular_file(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Large hyperparameter texts cannot pass on a command line. Only a regular file is read
// (a FIFO or a device would block or never end), and no more than the cap.
constexpr std::size_t kMaxHyperparametersFile = std::size_t{64} << 20;
std::string read_hyperparameters_file(const std::string& path) {
  // O_NONBLOCK matters for the open itself: opening a FIFO that has no writer would otherwise hang
  // before the file type can be checked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw std::invalid_argument("--hyperparameters @" + path + ": cannot open the file");
  struct stat st{};
  // The check is made on the open descriptor rather than on the path, so it describes the very
  // file that is read below even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw std::invalid_argument("--hyperparameters @" + path + ": not a regular file");
  }
  // Refuses an oversized file before reading any of it; a file of exactly 64 MiB passes.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxHyperparametersFile) {
    ::close(fd);
    throw std::invalid_argument("--hyperparameters @" + path + ": larger than 64 MiB");
  }
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<std::size_t>(n));
    // The file can grow after fstat, so the size is checked again while reading. Stopping here
    // bounds the text to the cap plus at most one buffer, and the test after the loop then rejects
    // it.
    if (text.size() > kMaxHyperparametersFile) break;
  }
  ::close(fd);
  if (text.size() > kMaxHyperparametersFile)
    throw std::invalid_argument("--hyperparameters @" + path + ": larger than 64 MiB");
  return text;
}
}  // namespace

// Seconds. With num_queries=100 this gives 120 + 100 / 100.0 = 121.
double default_timeout(const vs::Track& track) { return 120.0 + track.num_queries / 100.0; }
// Worked out on demand rather than stored, so without an explicit timeout the result follows
// whatever track the options hold at that moment.
double effective_timeout(const Options& o) { return o.timeout ? *o.timeout : default_timeout(o.track); }

// The order of the result is the order of precedence, because find_algorithm returns the first
// match. The directories are not checked for existence here.
std::vector<std::string> plugin_search_path(const std::string& runner_dir) {
  std::vector<std::string> dirs;
  if (const char* env = std::getenv("NUVO_PLUGIN_PATH")) {
    std::string all = env;
    // Splits at ':' and drops empty parts. For "a::b" the rounds cover 0-1 ("a"), 2-2 (nothing)
    // and 3-4 ("b"); start then becomes 5, past the size of 4, and the loop ends.
    for (std::size_t start = 0; start <= all.size();) {
      const std::size_t end = std::min(all.find(':', start), all.size());
      if (end > start) dirs.push_back(all.substr(start, end - start));
      start = end + 1;
    }
  }
  if (!runner_dir.empty()) dirs.push_back(runner_dir + "/../lib/nuvo/plugins");
  if (std::string build = NUVO_RUN_BUILD_PLUGIN_DIR; !build.empty()) dirs.push_back(build);
  return dirs;
}

// An empty result means that no directory holds lib<name>.so as a regular file.
std::string find_algorithm(const std::string& name, const std::vector<std::string>& path) {
  for (const std::string& dir : path)
    if (const std::string p = dir + "/lib" + name + ".so"; is_regular_file(p)) return p;
  return {};
}

// Derives the kernel file from the plug-in's path: "d/libx.so" gives "d/libx.ptx" for the GPU and
// "d/libx.kernels.so" for other devices. A path without the .so ending keeps its full name as the
// stem. Returns an empty string if that file is not there.
std::string kernels_beside(const std::string& plugin, Device device) {
  std::string stem = plugin;
  if (stem.size() > 3 && stem.compare(stem.size() - 3, 3, ".so") == 0) stem.resize(stem.size() - 3);
  const std::string p = stem + (device == Device::Gpu ? ".ptx" : ".kernels.so");
  return is_regular_file(p) ? p : std::string();
}

// The module paths set here are those for the simulated device; parse_options replaces them once
// it knows that the GPU was chosen.
Options default_options() {
  Options o;
  o.plugin = companion(NUVO_RUN_DEFAULT_PLUGIN, "plugins/libvector_maximize.so");
  o.challenge_module = companion(NUVO_RUN_DEFAULT_SIM_MODULE, "kernels/nuvo_vector_search_kernels.so");
  o.finalize_object = companion(NUVO_RUN_FINALIZE_SIM, "kernels/nuvo_vector_search_finalize.so");
  o.track_text = kDefaultTrack;
  // track_text and track describe the same thing and must be changed together, as the --track
  // branch also does.
  o.track = parse_track_or_throw(kDefaultTrack);
  o.seed = parse_seed(kDefaultSeed);
  o.fuel = kDefaultFuel;
  return o;
}

// Reads two digits per byte, high half first, so "1f" becomes 1 * 16 + 15 = 31. Upper and lower
// case are both accepted; positions in the error message count from 0.
vs::Seed parse_seed(const std::string& hex) {
  if (hex.size() != 64)
    throw std::invalid_argument("--seed: expected 64 hexadecimal digits, got " +
                                std::to_string(hex.size()) + " characters");
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  vs::Seed seed{};
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0)
      throw std::invalid_argument("--seed: not a hexadecimal digit at position " +
                                  std::to_string(hi < 0 ? 2 * i : 2 * i + 1));
    seed[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return seed;
}

// Inverse of parse_seed, except that the digits come out in lower case whatever the input used.
std::string seed_hex(const vs::Seed& seed) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : seed) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The suffixes are powers of 1024, so "2K" gives 2048. A suffix alone, such as "K", leaves no
// digits and is refused by parse_number. Zero is accepted here; the --memory-limit branch rejects
// it.
std::uint64_t parse_bytes(const std::string& text) {
  if (text.empty()) throw std::invalid_argument("--memory-limit: empty value");
  std::uint64_t scale = 1;
  std::string digits = text;
  switch (text.back()) {
    case 'K': case 'k': scale = 1ull << 10; digits.pop_back(); break;
    case 'M': case 'm': scale = 1ull << 20; digits.pop_back(); break;
    case 'G': case 'g': scale = 1ull << 30; digits.pop_back(); break;
    default: break;
  }
  const auto n = parse_number<std::uint64_t>("--memory-limit", digits);
  // Dividing the maximum avoids the overflow being tested for. With 'G' the largest accepted
  // number is 2^64 / 2^30 - 1 = 17179869183.
  if (n != 0 && n > UINT64_MAX / scale) throw std::invalid_argument("--memory-limit: too large");
  return n * scale;
}

// When an option is repeated, the last value wins. Parsing goes on after --help, so a later bad
// argument still throws.
Options parse_options(const std::vector<std::string>& args) {
  Options o = default_options();
  bool plugin_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    bool has_inline = false;
    // Splits at the first '=' only, so "--track=num_queries=100" yields the name "--track" and the
    // value "num_queries=100".
    if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_inline = true;
    }
    // Without an inline value this advances i past the next argument, so a branch must call it
    // exactly once. The next argument is taken as it stands, even if it begins with "--".
    auto take = [&]() -> std::string {
      if (has_inline) return value;
      if (i + 1 >= args.size()) throw std::invalid_argument(name + ": missing value");
      return args[++i];
    };
    auto flag = [&] {
      if (has_inline) throw std::invalid_argument(name + ": takes no value");
    };
    if (name == "--plugin") {
      o.plugin = take();
      plugin_given = true;
      if (o.plugin.empty()) throw std::invalid_argument("--plugin: empty path");
    } else if (name == "--algorithm") {
      o.algorithm = take();
      // The name becomes part of a file name in find_algorithm; a '/' would let it reach outside
      // the directory being searched.
      if (o.algorithm->empty() || o.algorithm->find('/') != std::string::npos)
        throw std::invalid_argument("--algorithm: expected a name without '/', got '" + *o.algorithm + "'");
    } else if (name == "--module") {
      o.module = take();
      if (o.module->empty()) throw std::invalid_argument("--module: empty path");
    } else if (name == "--challenge-module") {
      o.challenge_module = take();
      // Recorded so that the GPU step after the loop does not overwrite an explicit path.
      o.challenge_module_given = true;
      if (o.challenge_module.empty()) throw std::invalid_argument("--challenge-module: empty path");
    }
    else if (name == "--device") {
      const std::string d = take();
      if (d == "sim") o.device = Device::Simulated;
      else if (d == "gpu") o.device = Device::Gpu;
      else throw std::invalid_argument("--device: expected 'sim' or 'gpu', got '" + d + "'");
    } else if (name == "--track") {
      o.track_text = take();
      o.track = parse_track_or_throw(o.track_text);
    } else if (name == "--seed") o.seed = parse_seed(take());
    else if (name == "--fuel") o.fuel = parse_number<std::int64_t>("--fuel", take());
    else if (name == "--gpu-fuel") o.gpu_fuel = parse_number<std::uint64_t>("--gpu-fuel", take());
    else if (name == "--memory-limit") {
      o.memory_limit = parse_bytes(take());
      if (*o.memory_limit == 0)
        throw std::invalid_argument(
            "--memory-limit: 0 would leave no device memory at all; leave the option out for no limit");
    }
    else if (name == "--hyperparameters") {
      const std::string v = take();
      // A leading '@' is stripped and the rest is taken as a file path; the text is not checked
      // for being JSON here.
      o.hyperparameters = v.rfind('@', 0) == 0 ? read_hyperparameters_file(v.substr(1)) : v;
    } else if (name == "--timeout") {
      const std::string v = take();
      char* end = nullptr;
      const double t = std::strtod(v.c_str(), &end);
      // Written as !(t > 0) so that NaN, for which every comparison is false, is refused too; the
      // upper bound also excludes infinity. *end catches trailing text, as in "5s".
      if (v.empty() || *end || !(t > 0) || t > 1e7)
        throw std::invalid_argument("--timeout: expected a positive number of seconds, got '" + v + "'");
      o.timeout = t;
    } else if (name == "--containment") {
      const std::string c = take();
      if (c == "standard") o.containment = containment::Mode::Standard;
      else if (c == "none") o.containment = containment::Mode::None;
      else throw std::invalid_argument("--containment: expected 'standard' or 'none', got '" + c + "'");
    } else if (name == "--plugin-help") { flag(); o.plugin_help = true; }
    else if (name == "--json") { flag(); o.json = true; }
    else if (name == "--no-reference") { flag(); o.references = false; }
    else if (name == "--quiet") { flag(); o.quiet = true; }
    else if (name == "--help" || name == "-h") { flag(); o.help = true; }
    else throw std::invalid_argument("unknown option '" + args[i] + "' (see --help)");
  }
  // Needs its own flag because o.plugin is never empty to begin with: it already holds the default
  // path.
  if (plugin_given && o.algorithm)
    throw std::invalid_argument("--plugin and --algorithm name the plug-in twice; give one");
  // Done after the loop because --device may come before or after --challenge-module. The finalize
  // object has no option of its own, so it is always switched.
  if (o.device == Device::Gpu) {
    if (!o.challenge_module_given)
      o.challenge_module = companion(NUVO_RUN_DEFAULT_PTX_MODULE, "kernels/vector_search.ptx");
    o.finalize_object = companion(NUVO_RUN_FINALIZE_PTX, "kernels/finalize.ptx");
  }
  return o;
}

std::string usage() {
  // The default track and fuel are inserted from the constants, but the timeout figures are
  // written out by hand and have to be kept in step with default_timeout.
  return "usage: nuvo-run [options]\n"
         "Generates a vector search instance, runs the plug-in's entry_point on it in a\n"
         "contained process of its own and reports the result, the counters and reference\n"
         "scores.\n"
         "  --plugin PATH            plug-in shared library (default: the main job's)\n"
         "  --algorithm NAME         the plug-in lib<NAME>.so from $NUVO_PLUGIN_PATH, then\n"
         "                           <runner>/../lib/nuvo/plugins, then the build tree\n"
         "  --module PATH            the algorithm's kernels, .so (sim) or PTX (gpu); default:\n"
         "                           P.kernels.so / P.ptx beside plug-in P.so, if present\n"
         "  --challenge-module PATH  other challenge kernels (generation, scoring): the\n"
         "                           report is then marked untrusted\n"
         "  --device sim|gpu         simulated device (default) or NVIDIA's driver\n"
         "  --track num_queries=N    the track (default: " + std::string(kDefaultTrack) + ")\n"
         "  --seed HEX64             the instance seed, 64 hexadecimal digits\n"
         "  --fuel N                 CPU fuel budget (default: " + std::to_string(kDefaultFuel) + ")\n"
         "  --gpu-fuel N             GPU fuel budget; hands the plug-in a fuel-check stream\n"
         "  --memory-limit BYTES     device-memory limit (suffix K, M or G), tracking on\n"
         "  --hyperparameters JSON   hyperparameters object handed to the algorithm;\n"
         "                           @FILE reads it from FILE\n"
         "  --timeout SECONDS        wall time of the plug-in's process (loading, module\n"
         "                           composition, the call and its queued work); default\n"
         "                           120 s plus 1 s per 100 queries (121 s for the main job)\n"
         "  --containment standard|none\n"
         "                           contain the plug-in's process (default standard);\n"
         "                           none marks the report untrusted\n"
         "  --plugin-help            call the plug-in's help and print what it writes\n"
         "  --json                   print the report as JSON\n"
         "  --no-reference           skip the exact and random reference answers\n"
         "  --quiet                  no progress lines on standard error\n";
}

}  // namespace nuvo_run
