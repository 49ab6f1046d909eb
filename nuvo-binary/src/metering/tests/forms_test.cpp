// The registers and direct instrumentation forms charge exactly the same fuel and
// signature: the same program, built once per form, must report the same figures.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Output of `program`, then "<exit N>" when it exits with a status other than 0.
std::string run_status(const std::string& program) {
  std::string out;
  FILE* pipe = popen(program.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[1024];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  int st = pclose(pipe);
  if (!WIFEXITED(st)) return out + "<killed>";
  if (WEXITSTATUS(st) != 0) out += "<exit " + std::to_string(WEXITSTATUS(st)) + ">";
  return out;
}

std::string run(const std::string& program) {
  std::string out;
  FILE* pipe = popen(program.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[1024];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  int st = pclose(pipe);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) out += "<exit failure>";
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// One optimisation level's builds: the registers form, and those compared with it -- the
// direct form, and the direct form with a charge in every priced block (merging the
// charges of blocks that always run together must leave the same totals at every commit).
struct Level {
  const char* name;
  const char* registers;
  const char* direct;
  const char* unmerged;
};

const Level kLevels[] = {
    {"O0", NUVO_PROBE_REGISTERS_O0, NUVO_PROBE_DIRECT_O0, NUVO_PROBE_UNMERGED_O0},
    {"O1", NUVO_PROBE_REGISTERS_O1, NUVO_PROBE_DIRECT_O1, NUVO_PROBE_UNMERGED_O1},
    {"O2", NUVO_PROBE_REGISTERS_O2, NUVO_PROBE_DIRECT_O2, NUVO_PROBE_UNMERGED_O2},
    {"O3", NUVO_PROBE_REGISTERS_O3, NUVO_PROBE_DIRECT_O3, NUVO_PROBE_UNMERGED_O3},
};

void PrintTo(const Level& level, std::ostream* os) { *os << level.name; }

class InstrumentationForms : public ::testing::TestWithParam<Level> {};

TEST_P(InstrumentationForms, IdenticalFuelAndSignaturePerWorkload) {
  const Level& l = GetParam();
  const auto registers = lines(run(l.registers));
  const auto direct = lines(run(l.direct));
  const auto unmerged = lines(run(l.unmerged));
  ASSERT_EQ(registers.size(), 6u) << "registers form output malformed";
  ASSERT_EQ(direct.size(), registers.size());
  ASSERT_EQ(unmerged.size(), registers.size());
  for (size_t i = 0; i < registers.size(); ++i) {
    EXPECT_EQ(registers[i], direct[i]);
    EXPECT_EQ(registers[i], unmerged[i]) << "one charge per block";
    EXPECT_EQ(registers[i].find(" fuel=0 "), std::string::npos) << registers[i];
    EXPECT_NE(registers[i].find(" curr=0 "), std::string::npos) << registers[i];
  }
}

// Equal totals are not enough: the forms must also commit the same amounts at the same
// returns. Running out of fuel part-way through a workload shows it: the process ends at
// the first commit that takes the budget below zero and prints the signature committed up
// to then, so all builds must end at the same commit with the same line.
TEST_P(InstrumentationForms, RunOutOfFuelAtTheSameCommit) {
  const Level& l = GetParam();
  const auto registers = lines(run(l.registers));
  ASSERT_FALSE(registers.empty());
  for (const std::string& line : registers) {
    const std::string name = line.substr(0, line.find(' '));
    const size_t at = line.find(" fuel=");
    ASSERT_NE(at, std::string::npos) << line;
    const long long fuel = std::stoll(line.substr(at + 6));
    for (long long budget : {fuel / 3 + 1, fuel / 2, fuel * 9 / 10}) {
      const std::string args = " " + name + " " + std::to_string(budget);
      const std::string in_registers = run_status(l.registers + args);
      EXPECT_EQ(in_registers.rfind("\nRuntime signature: ", 0), 0u) << name << in_registers;
      EXPECT_NE(in_registers.find("<exit 87>"), std::string::npos) << name << in_registers;
      for (const char* other : {l.direct, l.unmerged})
        EXPECT_EQ(in_registers, run_status(other + args))
            << name << " budget " << budget << " " << other;
    }
  }
}

TEST_P(InstrumentationForms, RepeatedRunsAreDeterministic) {
  EXPECT_EQ(run(GetParam().registers), run(GetParam().registers));
}

INSTANTIATE_TEST_SUITE_P(Levels, InstrumentationForms, ::testing::ValuesIn(kLevels),
                         [](const auto& info) { return std::string(info.param.name); });

// Without optimisation the registers form keeps the direct form's stack frames: a small
// recursive function takes no more stack per call, and a 100,000-deep recursion that runs
// in the direct form runs in the registers form too.
TEST(UnoptimisedForms, RegistersFormKeepsTheDirectFormsFrames) {
  const auto registers = lines(run(NUVO_FRAME_PROBE_REGISTERS));
  const auto direct = lines(run(NUVO_FRAME_PROBE_DIRECT));
  ASSERT_EQ(direct.size(), 2u);
  ASSERT_EQ(direct[1], "deep=250000");
  ASSERT_EQ(registers.size(), 2u) << (registers.empty() ? "" : registers.back());
  const long registers_frame = std::stol(registers[0].substr(6));
  const long direct_frame = std::stol(direct[0].substr(6));
  EXPECT_GT(direct_frame, 0);
  EXPECT_LE(registers_frame, direct_frame) << registers[0] << " against " << direct[0];
  EXPECT_EQ(registers[1], direct[1]);
}

}  // namespace
