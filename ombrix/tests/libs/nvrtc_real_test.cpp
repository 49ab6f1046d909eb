// Compilation with NVIDIA's own NVRTC 12.6 (no GPU needed). Skipped when the bootstrap did
// not unpack it.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "ombrix/nvrtc/safe/safe.hpp"

namespace {

using ombrix::nvrtc::safe::CompileError;
using ombrix::nvrtc::safe::CompileSettings;
using ombrix::nvrtc::safe::Program;

class RealNvrtc : public ::testing::Test {
 protected:
  // GTEST_SKIP in SetUp also keeps the test body from running, so a machine without the library
  // reports skipped tests and not failed ones.
  void SetUp() override {
    if (::access(OMBRIX_REAL_NVRTC, R_OK) != 0)
      GTEST_SKIP() << "NVIDIA's NVRTC 12.6 is not unpacked at " << OMBRIX_REAL_NVRTC;
  }
};

// The kernel holds a single multiply-add, which the fma check in the first test relies on. The
// guard i < n is there because the thread grid can be larger than the vectors.
constexpr const char* kSaxpy = R"(
extern "C" __global__ void saxpy(float a, const float* x, float* y, unsigned n) {
  unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) y[i] = a * x[i] + y[i];
}
)";

TEST_F(RealNvrtc, AKernelCompilesToPtxThatReadsBackAsText) {
  auto program = Program::create(kSaxpy, std::string("saxpy.cu"));
  ASSERT_TRUE(program.ok()) << program.error();
  CompileSettings settings;
  settings.gpu_architecture = "compute_80";
  settings.fmad = true;
  settings.ftz = false;
  // compile is called on an rvalue, so the program counts as used up from here on.
  auto ptx = std::move(*program).compile(settings);
  ASSERT_TRUE(ptx.ok()) << ptx.error();
  // compiled_bytes gives a pointer that is dereferenced below without a null check, so the form is
  // asserted first.
  ASSERT_EQ(ptx->form(), ombrix::driver::safe::PtxForm::Compiled);
  // The compiled bytes carry NVRTC's terminating zero; the text is everything before it.
  const auto* bytes = ptx->compiled_bytes();
  ASSERT_FALSE(bytes->empty());
  EXPECT_EQ(bytes->back(), '\0');
  const std::string text = ptx->to_src();
  // With the zero counted, a text of 10 characters comes with 11 bytes. Equal sizes would mean
  // that the zero had leaked into the text.
  EXPECT_EQ(text.size() + 1, bytes->size());
  EXPECT_NE(text.find(".target sm_80"), std::string::npos) << text.substr(0, 400);
  EXPECT_NE(text.find(".entry saxpy"), std::string::npos);
  EXPECT_NE(text.find("fma.rn.f32"), std::string::npos) << "--fmad=true should fuse a*x+y";
}

TEST_F(RealNvrtc, EmptySettingsCompile) {
  auto program = Program::create(kSaxpy);
  ASSERT_TRUE(program.ok()) << program.error();
  // With no architecture requested the target is NVRTC's own choice, so the entry point is checked
  // and the .target line is not.
  auto ptx = std::move(*program).compile(CompileSettings{});
  ASSERT_TRUE(ptx.ok()) << ptx.error();
  EXPECT_NE(ptx->to_src().find(".entry saxpy"), std::string::npos);
}

TEST_F(RealNvrtc, ABrokenKernelReturnsTheCompilerLogAndTheExactOptions) {
  auto program = Program::create(
      "extern \"C\" __global__ void broken(float* y) { y[0] = undeclared_name; }\n",
      std::string("broken.cu"));
  ASSERT_TRUE(program.ok()) << program.error();
  CompileSettings settings;
  settings.gpu_architecture = "compute_80";
  settings.maxrregcount = 32;
  settings.extra_options = {"-DFOO=1"};
  auto ptx = std::move(*program).compile(settings);
  ASSERT_FALSE(ptx.ok());
  const CompileError& e = ptx.error();
  ASSERT_EQ(e.kind(), CompileError::Kind::CompileError) << e;
  EXPECT_EQ(e.nvrtc().status(), 6);  // NVRTC_ERROR_COMPILATION
  // The options are listed in the settings' own order and not in the order of assignment:
  // maxrregcount was set after the architecture, yet it comes first.
  EXPECT_EQ(e.options(),
            (std::vector<std::string>{"--maxrregcount=32", "--gpu-architecture=compute_80", "-DFOO=1"}));
  EXPECT_NE(e.log().find("undeclared_name"), std::string::npos) << e.log();
  EXPECT_NE(e.log().find("broken.cu"), std::string::npos) << e.log();
  // The log is handled as text, so a terminating zero from NVRTC must have been cut off.
  EXPECT_EQ(e.log().find('\0'), std::string::npos);
  const std::string text = e.to_string();
  // rfind with position 0 can match at the start alone, so a result of 0 means that the text
  // begins with this prefix. The log's wording after it is left open.
  EXPECT_EQ(text.rfind("CompileError { nvrtc: NvrtcError(NVRTC_ERROR_COMPILATION), options: "
                       "[\"--maxrregcount=32\", \"--gpu-architecture=compute_80\", \"-DFOO=1\"], "
                       "log: \"",
                       0),
            0u)
      << text;
}

TEST_F(RealNvrtc, AnOptionTheCompilerRejectsIsACompileFailureWithThatOption) {
  auto program = Program::create(kSaxpy);
  ASSERT_TRUE(program.ok());
  CompileSettings settings;
  settings.extra_options = {"--no-such-option"};
  auto ptx = std::move(*program).compile(settings);
  ASSERT_FALSE(ptx.ok());
  EXPECT_EQ(ptx.error().kind(), CompileError::Kind::CompileError);
  // The kind is the same as for a source error; the status tells them apart, 5 here against 6 for
  // the broken kernel.
  EXPECT_EQ(ptx.error().nvrtc().status(), 5);  // NVRTC_ERROR_INVALID_OPTION
  EXPECT_EQ(ptx.error().options(), std::vector<std::string>{"--no-such-option"});
}

TEST_F(RealNvrtc, AnOptionWithAZeroByteIsAFault) {
  auto program = Program::create(kSaxpy);
  ASSERT_TRUE(program.ok());
  CompileSettings settings;
  // The explicit length of 5 keeps the zero and the B. Built from the bare literal, the string
  // would end after -DA and the test would pass an ordinary option.
  settings.extra_options = {std::string("-DA\0B", 5)};
  EXPECT_THROW((void)std::move(*program).compile(settings), ombrix::Panic);
}

}  // namespace
