// Command-line options of nuvo-run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nuvo_challenges/vector_search/chacha.hpp"
#include "nuvo_challenges/vector_search/track.hpp"

namespace nuvo_run {

enum class Device { Simulated, Gpu };

struct Options {
  std::string plugin;              // path of the plug-in shared library
  std::string module;              // kernel module: a simulated-device .so or a PTX file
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
  bool help = false;
};

// The built-in defaults: the fixed seed, a small track, the built plug-in and module.
Options default_options();

// Parses argv (without argv[0]) over the defaults. Throws std::invalid_argument with a
// message naming the option on a bad command line.
Options parse_options(const std::vector<std::string>& args);

std::string usage();

// 64 hexadecimal digits to 32 bytes (byte i from digits 2i and 2i + 1); throws
// std::invalid_argument otherwise.
nuvo_challenges::vector_search::Seed parse_seed(const std::string& hex);
std::string seed_hex(const nuvo_challenges::vector_search::Seed& seed);

// A byte count: decimal digits with an optional K, M or G suffix (powers of 1024).
std::uint64_t parse_bytes(const std::string& text);

}  // namespace nuvo_run
