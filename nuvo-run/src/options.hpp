// Command-line options of nuvo-run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "containment.hpp"
#include "nuvo_challenges/vector_search/chacha.hpp"
#include "nuvo_challenges/vector_search/track.hpp"

namespace nuvo_run {

enum class Device { Simulated, Gpu };

struct Options {
  std::string plugin;              // path of the plug-in shared library
  std::optional<std::string> algorithm;  // --algorithm NAME (resolved into `plugin`)
  // The algorithm's own kernels (simulated-device .so or PTX); absent: found beside the
  // plug-in (P.so -> P.kernels.so / P.ptx), and none when no such file exists.
  std::optional<std::string> module;
  // The challenge's module (generation, evaluation); the built one unless given, and a
  // given one makes the report untrusted.
  std::string challenge_module;
  bool challenge_module_given = false;
  std::string finalize_object;     // the trusted finalize_kernel (.so or PTX)
  Device device = Device::Simulated;
  std::string track_text;          // "key=value,..." as given
  nuvo_challenges::vector_search::Track track;
  nuvo_challenges::vector_search::Seed seed{};
  std::int64_t fuel = 0;           // CPU fuel budget written to __fuel_remaining
  std::optional<std::uint64_t> gpu_fuel;      // GPU fuel budget: fuel-check stream when set
  std::optional<std::uint64_t> memory_limit;  // device-memory limit in bytes
  std::optional<std::string> hyperparameters; // JSON object text
  bool json = false;
  bool references = true;          // compute the exact and random reference answers
  bool quiet = false;              // no progress lines
  std::optional<double> timeout;   // seconds of plug-in time; absent: default_timeout(track)
  bool plugin_help = false;        // call the plug-in's help instead of a job
  // How the plug-in's process is contained; None makes the report untrusted.
  containment::Mode containment = containment::Mode::Standard;
  bool help = false;
};

// The plug-in time allowed when --timeout is not given: 120 s plus 1 s per 100 queries.
double default_timeout(const nuvo_challenges::vector_search::Track& track);
double effective_timeout(const Options& o);

// Where --algorithm NAME looks for lib<NAME>.so, in order: each folder of
// $NUVO_PLUGIN_PATH, <runner's folder>/../lib/nuvo/plugins, the build tree's plugins folder.
std::vector<std::string> plugin_search_path(const std::string& runner_dir);
// The first lib<NAME>.so on `path`, or empty.
std::string find_algorithm(const std::string& name, const std::vector<std::string>& path);
// The algorithm's kernels beside plug-in `plugin` for `device` (P.so -> P.kernels.so or
// P.ptx); empty when there is no such regular file.
std::string kernels_beside(const std::string& plugin, Device device);

// The built-in defaults: the fixed seed, a small track, the built plug-in and module.
Options default_options();

// Parses argv (without argv[0]) over the defaults. Throws std::invalid_argument with a
// message naming the option on a bad command line. "--hyperparameters @FILE" reads FILE.
Options parse_options(const std::vector<std::string>& args);

std::string usage();

// 64 hexadecimal digits to 32 bytes (byte i from digits 2i and 2i + 1); throws
// std::invalid_argument otherwise.
nuvo_challenges::vector_search::Seed parse_seed(const std::string& hex);
std::string seed_hex(const nuvo_challenges::vector_search::Seed& seed);

// A byte count: decimal digits with an optional K, M or G suffix (powers of 1024).
std::uint64_t parse_bytes(const std::string& text);

}  // namespace nuvo_run
