#include <gtest/gtest.h>

#include <cctype>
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
  EXPECT_FALSE(o.gpu_fuel);
  EXPECT_FALSE(o.memory_limit);
  EXPECT_FALSE(o.hyperparameters);
  EXPECT_NE(o.plugin.find("libvector_maximize.so"), std::string::npos);
  EXPECT_NE(o.module.find("nuvo_vector_search_kernels"), std::string::npos);
  EXPECT_GT(o.fuel, 0);
}

TEST(Options, EveryOptionIsRead) {
  const std::string seed(64, 'a');
  const Options o = parse_options({"--plugin", "p.so", "--module=m.so", "--track", "num_queries=7",
                                   "--seed", seed, "--fuel", "12", "--gpu-fuel", "34",
                                   "--memory-limit", "2K", "--hyperparameters", "{\"a\":1}", "--json",
                                   "--no-reference", "--quiet"});
  EXPECT_EQ(o.plugin, "p.so");
  EXPECT_EQ(o.module, "m.so");
  EXPECT_EQ(o.track.num_queries, 7u);
  EXPECT_EQ(o.seed[0], 0xaa);
  EXPECT_EQ(o.seed[31], 0xaa);
  EXPECT_EQ(o.fuel, 12);
  EXPECT_EQ(o.gpu_fuel, 34u);
  EXPECT_EQ(o.memory_limit, 2048u);
  EXPECT_EQ(o.hyperparameters, "{\"a\":1}");
  EXPECT_TRUE(o.json && !o.references && o.quiet);
}

TEST(Options, GpuDeviceDefaultsToThePtx) {
  EXPECT_NE(parse_options({"--device", "gpu"}).module.find(".ptx"), std::string::npos);
  EXPECT_EQ(parse_options({"--device", "gpu", "--module", "x.ptx"}).module, "x.ptx");
}

TEST(Options, SeedBytesInOrder) {
  std::string hex;
  for (int i = 0; i < 32; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", i * 8);
    hex += b;
  }
  const auto seed = parse_seed(hex);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(seed[i], i * 8);
  std::string lower = hex;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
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
[[maybe_unused]] void PrintTo(const BadCase& c, std::ostream* os) { *os << label(c); }
std::string case_name(const testing::TestParamInfo<BadCase>& info) {
  std::string name = std::to_string(info.index) + "_";
  for (char ch : label(info.param)) {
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
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().names), std::string::npos) << e.what();
  }
}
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
                    BadCase{{"--json=1"}, "takes no value"},
                    BadCase{{"--frobnicate"}, "unknown option"}),
    case_name);

TEST(Options, ByteSuffixes) {
  EXPECT_EQ(parse_bytes("0"), 0u);
  EXPECT_EQ(parse_bytes("5"), 5u);
  EXPECT_EQ(parse_bytes("3M"), 3u << 20);
  EXPECT_EQ(parse_bytes("1g"), 1u << 30);
  EXPECT_THROW(parse_bytes("99999999999999999999G"), std::invalid_argument);
}

}  // namespace
