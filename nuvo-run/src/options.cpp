#include "options.hpp"

#include <charconv>
#include <stdexcept>

#include "nuvo_challenges/vector_search/error.hpp"

#ifndef NUVO_RUN_DEFAULT_PLUGIN
#define NUVO_RUN_DEFAULT_PLUGIN "libvector_maximize.so"
#endif
#ifndef NUVO_RUN_DEFAULT_SIM_MODULE
#define NUVO_RUN_DEFAULT_SIM_MODULE "nuvo_vector_search_kernels.so"
#endif
#ifndef NUVO_RUN_DEFAULT_PTX_MODULE
#define NUVO_RUN_DEFAULT_PTX_MODULE "vector_search.ptx"
#endif

namespace nuvo_run {
namespace vs = nuvo_challenges::vector_search;

namespace {
constexpr const char* kDefaultSeed =
    "6e75766f2d72756e2064656661756c742073656564206f6620746865206a6f62";  // "nuvo-run default seed of the job"
constexpr const char* kDefaultTrack = "num_queries=100";
constexpr std::int64_t kDefaultFuel = 1'000'000'000;

template <class T>
T parse_number(const std::string& option, const std::string& text) {
  T value{};
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || p != end || text.empty())
    throw std::invalid_argument(option + ": not a decimal number: '" + text + "'");
  return value;
}

vs::Track parse_track_or_throw(const std::string& text) {
  auto t = vs::parse_track(text);
  if (!t) throw std::invalid_argument("--track: " + vs::error_text(t.error()));
  return *t;
}
}  // namespace

Options default_options() {
  Options o;
  o.plugin = NUVO_RUN_DEFAULT_PLUGIN;
  o.module = NUVO_RUN_DEFAULT_SIM_MODULE;
  o.track_text = kDefaultTrack;
  o.track = parse_track_or_throw(kDefaultTrack);
  o.seed = parse_seed(kDefaultSeed);
  o.fuel = kDefaultFuel;
  return o;
}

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

std::string seed_hex(const vs::Seed& seed) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : seed) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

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
  if (n != 0 && n > UINT64_MAX / scale) throw std::invalid_argument("--memory-limit: too large");
  return n * scale;
}

Options parse_options(const std::vector<std::string>& args) {
  Options o = default_options();
  bool module_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    bool has_inline = false;
    if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_inline = true;
    }
    auto take = [&]() -> std::string {
      if (has_inline) return value;
      if (i + 1 >= args.size()) throw std::invalid_argument(name + ": missing value");
      return args[++i];
    };
    auto flag = [&] {
      if (has_inline) throw std::invalid_argument(name + ": takes no value");
    };
    if (name == "--plugin") o.plugin = take();
    else if (name == "--module") { o.module = take(); module_given = true; }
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
    else if (name == "--memory-limit") o.memory_limit = parse_bytes(take());
    else if (name == "--hyperparameters") o.hyperparameters = take();
    else if (name == "--json") { flag(); o.json = true; }
    else if (name == "--no-reference") { flag(); o.references = false; }
    else if (name == "--quiet") { flag(); o.quiet = true; }
    else if (name == "--help" || name == "-h") { flag(); o.help = true; }
    else throw std::invalid_argument("unknown option '" + args[i] + "' (see --help)");
  }
  if (o.device == Device::Gpu && !module_given) o.module = NUVO_RUN_DEFAULT_PTX_MODULE;
  return o;
}

std::string usage() {
  return "usage: nuvo-run [options]\n"
         "Generates a vector search instance, runs the plug-in's entry_point on it in a child\n"
         "process and reports the result, the counters and reference scores.\n"
         "  --plugin PATH            plug-in shared library (default: the built one)\n"
         "  --module PATH            kernel module: simulated-device .so or PTX (default: built)\n"
         "  --device sim|gpu         simulated device (default) or NVIDIA's driver\n"
         "  --track num_queries=N    the track (default: " + std::string(kDefaultTrack) + ")\n"
         "  --seed HEX64             the instance seed, 64 hexadecimal digits\n"
         "  --fuel N                 CPU fuel budget (default: " + std::to_string(kDefaultFuel) + ")\n"
         "  --gpu-fuel N             GPU fuel budget; hands the plug-in a fuel-check stream\n"
         "  --memory-limit BYTES     device-memory limit (suffix K, M or G), tracking on\n"
         "  --hyperparameters JSON   hyperparameters object handed to the algorithm\n"
         "  --json                   print the report as JSON\n"
         "  --no-reference           skip the exact and random reference answers\n"
         "  --quiet                  no progress lines on standard error\n";
}

}  // namespace nuvo_run
