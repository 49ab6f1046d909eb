/*
 * Checks how command-line words become an Options value, and the helpers beside that parser:
 * plug-in discovery, seed text, byte sizes and the effective timeout. Accepted command lines are
 * parsed in one call and their fields compared, while refused ones run as a table through one
 * parameterized test that looks for a fragment of the exception's message. The file and discovery
 * tests work on real files under the test temp directory, named by process id so that concurrent
 * runs don't collide, and remove them at the end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "options.hpp"

namespace {
using namespace nuvo_run;

TEST(Options, DefaultsDoTheMainJob) {
  const Options o = parse_options({});
  EXPECT_EQ(o.track.num_queries, 100u);
  EXPECT_EQ(o.device, Device::Simulated);
  // These fields hold nothing until their option is given, so "not set" stays distinct from a
  // value such as zero.
  EXPECT_FALSE(o.gpu_fuel);
  EXPECT_FALSE(o.memory_limit);
  EXPECT_FALSE(o.hyperparameters);
  EXPECT_NE(o.plugin.find("libvector_maximize.so"), std::string::npos);
  EXPECT_NE(o.challenge_module.find("nuvo_vector_search_kernels"), std::string::npos);
  EXPECT_FALSE(o.module);  // found beside the plug-in, if there
  EXPECT_FALSE(o.challenge_module_given);
  EXPECT_EQ(effective_timeout(o), 121.0);
  EXPECT_GT(o.fuel, 0);
  EXPECT_EQ(o.containment, nuvo_run::containment::Mode::Standard);
}

TEST(Options, EveryOptionIsRead) {
  // 64 hex digits make 32 bytes, so checking bytes 0 and 31 covers both ends of the seed.
  const std::string seed(64, 'a');
  // Mixes both spellings, "--module=m.so" and a separate value. The word after --track contains
  // '=' itself and must still reach the track whole.
  const Options o = parse_options({"--plugin", "p.so", "--module=m.so", "--track", "num_queries=7",
                                   "--seed", seed, "--fuel", "12", "--gpu-fuel", "34",
                                   "--memory-limit", "2K", "--hyperparameters", "{\"a\":1}", "--json",
                                   "--no-reference", "--quiet", "--containment", "none"});
  EXPECT_EQ(o.plugin, "p.so");
  EXPECT_EQ(o.module, "m.so");
  EXPECT_EQ(o.track.num_queries, 7u);
  EXPECT_EQ(o.seed[0], 0xaa);
  EXPECT_EQ(o.seed[31], 0xaa);
  EXPECT_EQ(o.fuel, 12);
  EXPECT_EQ(o.gpu_fuel, 34u);
  // K counts 1024 bytes, so 2K is 2 * 1024 = 2048.
  EXPECT_EQ(o.memory_limit, 2048u);
  EXPECT_EQ(o.hyperparameters, "{\"a\":1}");
  EXPECT_TRUE(o.json && !o.references && o.quiet);
  EXPECT_EQ(o.containment, nuvo_run::containment::Mode::None);
}

TEST(Options, GpuDeviceDefaultsToThePtx) {
  const Options gpu = parse_options({"--device", "gpu"});
  EXPECT_NE(gpu.challenge_module.find(".ptx"), std::string::npos);
  EXPECT_NE(gpu.finalize_object.find(".ptx"), std::string::npos);
  EXPECT_EQ(parse_options({"--device", "gpu", "--module", "x.ptx"}).module, "x.ptx");
  const Options given = parse_options({"--device", "gpu", "--challenge-module", "c.ptx"});
  EXPECT_EQ(given.challenge_module, "c.ptx");
  EXPECT_TRUE(given.challenge_module_given);
}

TEST(Options, RunnerConveniences) {
  const Options o = parse_options({"--algorithm", "exhaustive_search", "--timeout", "2.5",
                                   "--plugin-help"});
  EXPECT_EQ(o.algorithm, "exhaustive_search");
  EXPECT_EQ(effective_timeout(o), 2.5);
  EXPECT_TRUE(o.plugin_help);
  // Without --timeout the limit grows with the track: 121 at the default 100 queries and 130 at
  // 1000, which fits 120 plus a hundredth of the query count.
  EXPECT_EQ(effective_timeout(parse_options({"--track", "num_queries=1000"})), 130.0);
}

TEST(Options, HyperparametersFromAFile) {
  const std::string path = testing::TempDir() + "nuvo_run_hyper_" + std::to_string(::getpid());
  // Long and with a line break inside, so a reader that stops at a line end or a small buffer
  // fails the comparison.
  const std::string text = "{\"probes\": 8,\n \"text\": \"" + std::string(100000, 'y') + "\"}";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before parse_options opens it.
  std::ofstream(path, std::ios::binary) << text;
  const Options o = parse_options({"--hyperparameters", "@" + path});
  EXPECT_EQ(o.hyperparameters, text);
  std::remove(path.c_str());
  // Text not starting with '@' is the object itself.
  EXPECT_EQ(parse_options({"--hyperparameters", "{}"}).hyperparameters, "{}");
}

TEST(Options, DiscoveryOfAlgorithmsAndTheirKernels) {
  const std::string dir = testing::TempDir() + "nuvo_run_disc_" + std::to_string(::getpid());
  // mkdir fails if the directory already exists; the test stops here because everything below
  // needs it.
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const std::string plugin = dir + "/libsome_algo.so";
  // One byte is enough: the lookup must succeed on a file that could not be loaded as a library.
  std::ofstream(plugin) << "x";
  EXPECT_EQ(find_algorithm("some_algo", {"/nonexistent", dir}), plugin);
  EXPECT_EQ(find_algorithm("other_algo", {"/nonexistent", dir}), "");
  // No kernels file: the algorithm has no kernels of its own.
  EXPECT_EQ(kernels_beside(plugin, Device::Simulated), "");
  // Created only now, since the check above needs the kernels files to be absent.
  std::ofstream(dir + "/libsome_algo.kernels.so") << "x";
  std::ofstream(dir + "/libsome_algo.ptx") << "x";
  EXPECT_EQ(kernels_beside(plugin, Device::Simulated), dir + "/libsome_algo.kernels.so");
  EXPECT_EQ(kernels_beside(plugin, Device::Gpu), dir + "/libsome_algo.ptx");
  // The environment's folders come first, then the installed folder beside the runner.
  ::setenv("NUVO_PLUGIN_PATH", ("/a:" + dir + "::/b").c_str(), 1);
  // Must run while the variable is set. The empty entry between the two colons is dropped, so "/b"
  // lands at index 2.
  const std::vector<std::string> path = plugin_search_path("/opt/nuvo/bin");
  ::unsetenv("NUVO_PLUGIN_PATH");
  // Stops the test before the indexing below could run past the end; further folders may follow
  // the four checked.
  ASSERT_GE(path.size(), 4u);
  EXPECT_EQ(path[0], "/a");
  EXPECT_EQ(path[1], dir);
  EXPECT_EQ(path[2], "/b");
  EXPECT_EQ(path[3], "/opt/nuvo/bin/../lib/nuvo/plugins");
  for (const char* f : {"/libsome_algo.so", "/libsome_algo.kernels.so", "/libsome_algo.ptx"})
    std::remove((dir + f).c_str());
  ::rmdir(dir.c_str());
}

TEST(Options, SeedBytesInOrder) {
  std::string hex;
  for (int i = 0; i < 32; ++i) {
    char b[3];
    // Values run from 00 to F8 (31 * 8 = 248), so each fits two digits plus the terminator, and
    // all differ, which exposes swapped bytes.
    std::snprintf(b, sizeof b, "%02X", i * 8);
    hex += b;
  }
  const auto seed = parse_seed(hex);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(seed[i], i * 8);
  std::string lower = hex;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  // Upper-case digits are accepted on input, but the seed is written back in lower case.
  EXPECT_EQ(seed_hex(seed), lower);
}

struct BadCase {
  std::vector<std::string> args;
  std::string names;  // a word the message must hold
};
// The command line as one text, for CTest's listing and the case name.
std::string label(const BadCase& c) {
  std::string text;
  for (const std::string& a : c.args) text += (text.empty() ? "" : " ") + a;
  return text;
}
// GoogleTest finds this by argument-dependent lookup, so it must stay in BadCase's namespace.
[[maybe_unused]] void PrintTo(const BadCase& c, std::ostream* os) { *os << label(c); }
// GoogleTest wants unique names of letters, digits and underscores. The index keeps names unique
// even when the text is cut at 48 characters; runs of other characters become one underscore, so
// case 0, "--seed abc", is named "0_seed_abc".
std::string case_name(const testing::TestParamInfo<BadCase>& info) {
  std::string name = std::to_string(info.index) + "_";
  for (char ch : label(info.param)) {
    // The cast matters because isalnum is undefined for a negative char.
    const bool keep = std::isalnum(static_cast<unsigned char>(ch)) != 0;
    if (keep) name += ch;
    else if (name.back() != '_') name += '_';
    if (name.size() >= 48) break;
  }
  while (name.back() == '_') name.pop_back();
  return name;
}
class BadCommandLine : public testing::TestWithParam<BadCase> {};
TEST_P(BadCommandLine, IsRefusedNamingTheOption) {
  try {
    parse_options(GetParam().args);
    // Reached only if nothing was thrown. An exception of another type isn't caught below, and
    // GoogleTest reports it as a failure.
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().names), std::string::npos) << e.what();
  }
}
// Each case pairs arguments with a message fragment. The second seed has the right length, 63
// zeros and a 'g', so only the digit check can refuse it, at zero-based position 63. Giving both
// --plugin and --algorithm counts as naming the plug-in twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadCommandLine,
    testing::Values(BadCase{{"--seed", "abc"}, "--seed"},
                    BadCase{{"--seed", std::string(63, '0') + "g"}, "position 63"},
                    BadCase{{"--fuel", "12x"}, "--fuel"},
                    BadCase{{"--fuel"}, "missing value"},
                    BadCase{{"--gpu-fuel", "-1"}, "--gpu-fuel"},
                    BadCase{{"--memory-limit", "K"}, "--memory-limit"},
                    BadCase{{"--track", "num_queries=171799"}, "--track"},
                    BadCase{{"--device", "tpu"}, "--device"},
                    BadCase{{"--containment", "some"}, "--containment"},
                    BadCase{{"--json=1"}, "takes no value"},
                    BadCase{{"--memory-limit", "0"}, "no limit"},
                    BadCase{{"--plugin", ""}, "empty path"},
                    BadCase{{"--plugin", "p.so", "--algorithm", "a"}, "twice"},
                    BadCase{{"--algorithm", "../x"}, "--algorithm"},
                    BadCase{{"--timeout", "0"}, "--timeout"},
                    BadCase{{"--timeout", "soon"}, "--timeout"},
                    BadCase{{"--hyperparameters", "@/nonexistent/h.json"}, "cannot open"},
                    BadCase{{"--hyperparameters", "@/tmp"}, "not a regular file"},
                    BadCase{{"--frobnicate"}, "unknown option"}),
    case_name);

TEST(Options, ByteSuffixes) {
  // Zero is a valid size here; it is parse_options that refuses it for --memory-limit.
  EXPECT_EQ(parse_bytes("0"), 0u);
  EXPECT_EQ(parse_bytes("5"), 5u);
  EXPECT_EQ(parse_bytes("3M"), 3u << 20);
  EXPECT_EQ(parse_bytes("1g"), 1u << 30);
  // The digits alone exceed the 64-bit maximum of 18446744073709551615, before the suffix
  // multiplies them.
  EXPECT_THROW(parse_bytes("99999999999999999999G"), std::invalid_argument);
}

}  // namespace
