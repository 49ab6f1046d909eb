// The registers and direct instrumentation forms charge exactly the same fuel and
// signature: the same program, built once per form, must report the same figures.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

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

TEST(InstrumentationForms, IdenticalFuelAndSignaturePerWorkload) {
  const auto registers = lines(run(NUVO_PROBE_REGISTERS));
  const auto direct = lines(run(NUVO_PROBE_DIRECT));
  ASSERT_EQ(registers.size(), 5u) << "registers form output malformed";
  ASSERT_EQ(direct.size(), registers.size());
  for (size_t i = 0; i < registers.size(); ++i) {
    EXPECT_EQ(registers[i], direct[i]);
    EXPECT_EQ(registers[i].find(" fuel=0 "), std::string::npos) << registers[i];
    EXPECT_NE(registers[i].find(" curr=0 "), std::string::npos) << registers[i];
  }
}

TEST(InstrumentationForms, RepeatedRunsAreDeterministic) {
  EXPECT_EQ(run(NUVO_PROBE_REGISTERS), run(NUVO_PROBE_REGISTERS));
}

}  // namespace
