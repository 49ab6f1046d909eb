// Texts, option strings and descriptors: everything above the libraries that needs none.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ombrix/cublas/result/result.hpp"
#include "ombrix/cublaslt/result/result.hpp"
#include "ombrix/curand/result/result.hpp"
#include "ombrix/nvrtc/safe/safe.hpp"
#include "ombrix/runtime/result/result.hpp"

namespace {

using ombrix::nvrtc::safe::CompileError;
using ombrix::nvrtc::safe::CompileSettings;
using ombrix::nvrtc::safe::NvrtcError;

// One row of the tables below: a raw library status and the exact text that its error type must
// give.
struct StatusText {
  int status;
  const char* text;
};

class CublasText : public ::testing::TestWithParam<StatusText> {};
TEST_P(CublasText, NamesTheStatusInsideTheParentheses) {
  const auto p = GetParam();
  EXPECT_EQ(ombrix::cublas::result::CublasError(p.status).to_string(), p.text);
  // cuBLASLt's error is a type of its own with the same text.
  EXPECT_EQ(ombrix::cublaslt::result::CublasError(p.status).to_string(), p.text);
}
// The last row, 42, is a status without a name. The text then falls back to the bare number, so an
// unknown status can still be read from the message.
INSTANTIATE_TEST_SUITE_P(
    Statuses, CublasText,
    ::testing::Values(StatusText{1, "CublasError(CUBLAS_STATUS_NOT_INITIALIZED)"},
                      StatusText{3, "CublasError(CUBLAS_STATUS_ALLOC_FAILED)"},
                      StatusText{7, "CublasError(CUBLAS_STATUS_INVALID_VALUE)"},
                      StatusText{8, "CublasError(CUBLAS_STATUS_ARCH_MISMATCH)"},
                      StatusText{11, "CublasError(CUBLAS_STATUS_MAPPING_ERROR)"},
                      StatusText{13, "CublasError(CUBLAS_STATUS_EXECUTION_FAILED)"},
                      StatusText{14, "CublasError(CUBLAS_STATUS_INTERNAL_ERROR)"},
                      StatusText{15, "CublasError(CUBLAS_STATUS_NOT_SUPPORTED)"},
                      StatusText{16, "CublasError(CUBLAS_STATUS_LICENSE_ERROR)"},
                      StatusText{42, "CublasError(42)"}));

class CurandText : public ::testing::TestWithParam<StatusText> {};
TEST_P(CurandText, NamesTheStatusInsideTheParentheses) {
  EXPECT_EQ(ombrix::curand::result::CurandError(GetParam().status).to_string(), GetParam().text);
}
// cuRAND's statuses have wide gaps, so the rows sample both ends, 100 and 999, and some points
// between.
INSTANTIATE_TEST_SUITE_P(
    Statuses, CurandText,
    ::testing::Values(StatusText{100, "CurandError(CURAND_STATUS_VERSION_MISMATCH)"},
                      StatusText{101, "CurandError(CURAND_STATUS_NOT_INITIALIZED)"},
                      StatusText{106, "CurandError(CURAND_STATUS_DOUBLE_PRECISION_REQUIRED)"},
                      StatusText{201, "CurandError(CURAND_STATUS_LAUNCH_FAILURE)"},
                      StatusText{204, "CurandError(CURAND_STATUS_ARCH_MISMATCH)"},
                      StatusText{999, "CurandError(CURAND_STATUS_INTERNAL_ERROR)"}));

class NvrtcText : public ::testing::TestWithParam<StatusText> {};
TEST_P(NvrtcText, NamesTheStatusInsideTheParentheses) {
  EXPECT_EQ(NvrtcError(GetParam().status).to_string(), GetParam().text);
}
INSTANTIATE_TEST_SUITE_P(
    Statuses, NvrtcText,
    ::testing::Values(StatusText{1, "NvrtcError(NVRTC_ERROR_OUT_OF_MEMORY)"},
                      StatusText{6, "NvrtcError(NVRTC_ERROR_COMPILATION)"},
                      StatusText{12, "NvrtcError(NVRTC_ERROR_TIME_FILE_WRITE_FAILED)"}));

// Each library has its own check function that turns a raw status into a result. For example, 0
// becomes ok, while 7 becomes an error whose status() is still 7 and whose text carries the name
// for 7.
TEST(ResultCheck, StatusZeroIsSuccessAndAnyOtherAnErrorHoldingIt) {
  EXPECT_TRUE(ombrix::cublas::result::check(0).ok());
  auto bad = ombrix::cublas::result::check(7);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().status(), 7);
  EXPECT_NE(bad.error().to_string().find("(CUBLAS_STATUS_INVALID_VALUE)"), std::string::npos);
  EXPECT_TRUE(ombrix::curand::result::check(0).ok());
  EXPECT_EQ(ombrix::curand::result::check(101).error().status(), 101);
  EXPECT_EQ(ombrix::runtime::result::check(2).error().status(), 2);
}

// ---- compile settings -------------------------------------------------------------------

struct OptionsCase {
  // This also becomes the test's name suffix, so it must be unique within the table and made of
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;
  CompileSettings settings;
  std::vector<std::string> expected;
};

class Options : public ::testing::TestWithParam<OptionsCase> {};
TEST_P(Options, ComeInTheFixedOrder) { EXPECT_EQ(GetParam().settings.options(), GetParam().expected); }

// Eight counts the expected options, not the fields: six fields give one option each and the two
// include paths give one apiece. force_fmad = true adds a second --fmad=true directly after the
// one from fmad.
CompileSettings eight() {
  CompileSettings s;
  s.ftz = false;
  s.fmad = true;
  s.force_fmad = true;
  s.maxrregcount = 32;
  s.include_paths = {"/inc/one", "/inc/two"};
  s.gpu_architecture = "compute_80";
  s.extra_options = {"-lineinfo"};
  return s;
}
// A flag that is left unset gives no option, but a flag set to false is spelled out: prec_sqrt =
// false must appear as --prec-sqrt=false.
CompileSettings every_flag() {
  CompileSettings s;
  s.ftz = true;
  s.prec_sqrt = false;
  s.prec_div = true;
  s.fmad = false;
  return s;
}
// force_fmad is the exception among the flags: false adds nothing, so the expected list is empty.
// An explicit --fmad=false comes from fmad.
CompileSettings no_force() {
  CompileSettings s;
  s.force_fmad = false;
  return s;
}
// The fields are assigned in the reverse of the expected order, so output that followed assignment
// would fail. A maxrregcount of 0 is a set value, distinct from an unset one, and must still give
// --maxrregcount=0.
CompileSettings extras_last() {
  CompileSettings s;
  s.extra_options = {"-std=c++17", "-G"};
  s.gpu_architecture = "sm_90";
  s.maxrregcount = 0;
  return s;
}

// The function at the end names each instance after its row, so a failure shows extras_last and
// not an index.
INSTANTIATE_TEST_SUITE_P(
    Settings, Options,
    ::testing::Values(
        OptionsCase{"empty", CompileSettings{}, {}},
        OptionsCase{"eight",
                    eight(),
                    {"--ftz=false", "--fmad=true", "--fmad=true", "--maxrregcount=32",
                     "--include-path=/inc/one", "--include-path=/inc/two",
                     "--gpu-architecture=compute_80", "-lineinfo"}},
        OptionsCase{"every_flag",
                    every_flag(),
                    {"--ftz=true", "--prec-sqrt=false", "--prec-div=true", "--fmad=false"}},
        OptionsCase{"force_fmad_false_adds_nothing", no_force(), {}},
        OptionsCase{"extras_last",
                    extras_last(),
                    {"--maxrregcount=0", "--gpu-architecture=sm_90", "-std=c++17", "-G"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- compile error display ------------------------------------------------------------

TEST(CompileErrorText, SingleValueVariantsShowTheirNvrtcError) {
  // The factory decides the outer word, and the NvrtcError inside prints itself. The four cases
  // use four different statuses, so a text taken from the wrong place would not match.
  EXPECT_EQ(CompileError::creation(NvrtcError(1)).to_string(),
            "CreationError(NvrtcError(NVRTC_ERROR_OUT_OF_MEMORY))");
  EXPECT_EQ(CompileError::get_log(NvrtcError(4)).to_string(),
            "GetLogError(NvrtcError(NVRTC_ERROR_INVALID_PROGRAM))");
  EXPECT_EQ(CompileError::get_ptx(NvrtcError(11)).to_string(),
            "GetPtxError(NvrtcError(NVRTC_ERROR_INTERNAL_ERROR))");
  EXPECT_EQ(CompileError::destroy(NvrtcError(3)).to_string(),
            "DestroyError(NvrtcError(NVRTC_ERROR_INVALID_INPUT))");
}

TEST(CompileErrorText, CompileVariantShowsItsThreeFieldsQuotedAndEscaped) {
  // The option holds quotes, and the log holds quotes, a newline, a tab and a backslash, so the
  // escaping is tried on both fields.
  const auto e = CompileError::compile(NvrtcError(6), {"--ftz=true", "-DQ=\"x\""},
                                       "k.cu(1): error: \"x\"\n\tbad\\");
  EXPECT_EQ(e.kind(), CompileError::Kind::CompileError);
  // The one-byte newline in the log must come out as a backslash followed by n, which keeps the
  // whole error on a single line.
  EXPECT_EQ(e.to_string(),
            "CompileError { nvrtc: NvrtcError(NVRTC_ERROR_COMPILATION), options: [\"--ftz=true\", "
            "\"-DQ=\\\"x\\\"\"], log: \"k.cu(1): error: \\\"x\\\"\\n\\tbad\\\\\" }");
}

// ---- runtime descriptors --------------------------------------------------------------

TEST(RuntimeDescriptors, ImportDescriptorIsFilledCompletely) {
  using namespace ombrix::runtime;
  // The size needs more than 32 bits on purpose: cut to 32 bits it would read 0x3456789a and the
  // comparison below would fail.
  const auto d = result::external_memory::opaque_fd_descriptor(17, 0x123456789aULL);
  // The 40 bytes are type at 0, a 16-byte union at 8 with the descriptor in its first four bytes,
  // size at 24 and flags at 32. The four fields take 20 bytes, and the loop at the end covers the
  // other 20.
  static_assert(sizeof d == 40);
  unsigned char bytes[40];
  // Checking raw bytes shows padding that was left unset, which reading the members could not.
  // memcpy also avoids alignment and aliasing trouble.
  std::memcpy(bytes, &d, sizeof d);
  std::int32_t type, fd, flags;
  std::uint64_t size;
  std::memcpy(&type, bytes + 0, 4);
  std::memcpy(&fd, bytes + 8, 4);
  std::memcpy(&size, bytes + 24, 8);
  std::memcpy(&flags, bytes + 32, 4);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(fd, 17);
  EXPECT_EQ(size, 0x123456789aULL);
  EXPECT_EQ(flags, 0);
  // Every byte that is not one of the four fields is zero (padding and the union's tail).
  for (int i : {4, 5, 6, 7, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 36, 37, 38, 39})
    EXPECT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(RuntimeDescriptors, BufferDescriptorIsFilledCompletely) {
  using namespace ombrix::runtime;
  // The two arguments differ, so an offset and a size stored the wrong way round would be caught.
  const auto d = result::external_memory::buffer_descriptor(4096, 65536);
  // The layout is offset at 0, size at 8, flags at 16 and four bytes of padding from 20, which the
  // last loop checks.
  static_assert(sizeof d == 24);
  unsigned char bytes[24];
  std::memcpy(bytes, &d, sizeof d);
  std::uint64_t offset, size;
  std::int32_t flags;
  std::memcpy(&offset, bytes, 8);
  std::memcpy(&size, bytes + 8, 8);
  std::memcpy(&flags, bytes + 16, 4);
  EXPECT_EQ(offset, 4096u);
  EXPECT_EQ(size, 65536u);
  EXPECT_EQ(flags, 0);
  for (int i = 20; i < 24; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
}

}  // namespace
