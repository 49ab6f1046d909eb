// Kernel code in its three forms, loading modules and looking up functions: texts, faults
// for bytes the driver cannot be given, driver errors, and module lifetime.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>

#include "support.hpp"

namespace launch_test {
namespace {

// Built from the view's full length, so zero bytes inside the text are kept; the rows below depend
// on that.
std::vector<char> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The process id in the name keeps test processes running side by side from overwriting each
// other's files. The caller removes the file.
std::filesystem::path temp_file(const std::string& name, std::string_view contents) {
  auto p = std::filesystem::temp_directory_path() /
           ("ombrix_launch_" + std::to_string(getpid()) + "_" + name);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the path is handed to a reader.
  std::ofstream(p, std::ios::binary).write(contents.data(), static_cast<std::streamsize>(contents.size()));
  return p;
}

// The panic text of `f`, or "" when it does not fault.
template <class F>
std::string panic_of(F&& f) {
  // Only Panic is caught. Any other exception passes through and fails the test, so it cannot be
  // mistaken for the expected fault.
  try {
    f();
  } catch (const Panic& p) {
    return p.what();
  }
  return "";
}

constexpr const char* kNotUtf8 = "Unable to convert bytes to str.";
constexpr const char* kUnreadable = "Unable to read ptx from file.";
// Only the start of the message: the text of the held error follows the colon, so this is compared
// as a prefix and not as a whole.
constexpr const char* kZeroByteFault = "called value() on a result that holds an error: ";

// ---- to_src ------------------------------------------------------------------------------

struct SrcRow {
  const char* name;
  // Decides how value is used: as the compiled bytes, as the text itself, or as the contents of a
  // temporary file.
  PtxForm form;
  std::string value;  // bytes, text, or file contents
  std::string expected;
};
void PrintTo(const SrcRow& row, std::ostream* os) { *os << row.name; }

class ToSrc : public testing::TestWithParam<SrcRow> {};

TEST_P(ToSrc, GivesTheTextOfEveryForm) {
  const SrcRow& row = GetParam();
  std::filesystem::path file;
  // Begins as the text form, which already serves the Text rows; the next two lines replace it for
  // the other forms.
  Ptx ptx = Ptx::from_src(row.value);
  if (row.form == PtxForm::Compiled) ptx = Ptx::compiled(bytes(row.value));
  // The assignment inside the call keeps the path for the removal at the end. For the other forms
  // file stays empty and nothing is removed.
  if (row.form == PtxForm::File) ptx = Ptx::from_file(file = temp_file(row.name, row.value));
  EXPECT_EQ(ptx.form(), row.form);
  EXPECT_EQ(ptx.to_src(), row.expected);
  EXPECT_EQ(ptx.to_src(), row.expected) << "to_src leaves the value as it was";
  if (!file.empty()) std::filesystem::remove(file);
}

using namespace std::string_literals;
// The s suffix makes a std::string of the literal's full length. Without it the conversion would
// stop at the first zero byte, and the rows with a terminator would lose it. Compiled bytes end at
// their first zero, so "ab\0cd\0" gives "ab", while "xyz" without one is taken whole.
INSTANTIATE_TEST_SUITE_P(
    Rows, ToSrc,
    testing::Values(SrcRow{"CompiledStopsAtItsTerminator", PtxForm::Compiled, ".version 8.0\0"s, ".version 8.0"},
                    SrcRow{"CompiledStopsAtTheFirstZero", PtxForm::Compiled, "ab\0cd\0"s, "ab"},
                    SrcRow{"CompiledWithoutTerminator", PtxForm::Compiled, "xyz", "xyz"},
                    SrcRow{"CompiledEmpty", PtxForm::Compiled, "\0"s, ""},
                    SrcRow{"CompiledMultiByte", PtxForm::Compiled, "// caf\xc3\xa9 \xf0\x9f\x98\x80\0"s,
                           "// caf\xc3\xa9 \xf0\x9f\x98\x80"},
                    SrcRow{"TextIsCopied", PtxForm::Text, ".entry k {}", ".entry k {}"},
                    SrcRow{"FileIsRead", PtxForm::File, ".version 8.0\n.target sm_80\n",
                           ".version 8.0\n.target sm_80\n"},
                    SrcRow{"EmptyFile", PtxForm::File, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadSrcRow {
  const char* name;
  PtxForm form;
  // For a File row an empty value stands for a path that does not exist, not for an empty file.
  std::string value;
  const char* panic;
};
void PrintTo(const BadSrcRow& row, std::ostream* os) { *os << row.name; }

class ToSrcFault : public testing::TestWithParam<BadSrcRow> {};

// Compiled bytes and files have different fault texts: bad bytes in a compiled image are a
// conversion failure, whereas a file with bad bytes gives the same text as a file that cannot be
// opened.
TEST_P(ToSrcFault, FaultsWithItsText) {
  const BadSrcRow& row = GetParam();
  std::filesystem::path file;
  Ptx ptx = Ptx::compiled(bytes(row.value));
  if (row.form == PtxForm::File)
    ptx = Ptx::from_file(row.value.empty() ? std::filesystem::path("/nonexistent/ombrix/kernel.ptx")
                                           : (file = temp_file(row.name, row.value)));
  // The file must still exist here, because to_src is what reads it; it is removed only
  // afterwards.
  EXPECT_EQ(panic_of([&] { (void)ptx.to_src(); }), row.panic);
  if (!file.empty()) std::filesystem::remove(file);
}

// The compiled rows cover the separate ways in which UTF-8 can be malformed. For example, f4 90 80
// 80 would be U+110000, one past the last code point U+10FFFF, and e2 82 begins a three-byte
// sequence that the terminator cuts short.
INSTANTIATE_TEST_SUITE_P(
    Rows, ToSrcFault,
    testing::Values(BadSrcRow{"StrayContinuationByte", PtxForm::Compiled, "ab\x80\0"s, kNotUtf8},
                    BadSrcRow{"InvalidLeadByte", PtxForm::Compiled, "\xff\0"s, kNotUtf8},
                    BadSrcRow{"OverlongSlash", PtxForm::Compiled, "\xc0\xaf\0"s, kNotUtf8},
                    BadSrcRow{"Surrogate", PtxForm::Compiled, "\xed\xa0\x80\0"s, kNotUtf8},
                    BadSrcRow{"AboveLastCodePoint", PtxForm::Compiled, "\xf4\x90\x80\x80\0"s, kNotUtf8},
                    BadSrcRow{"TruncatedAtTheTerminator", PtxForm::Compiled, "\xe2\x82\0"s, kNotUtf8},
                    BadSrcRow{"MissingFile", PtxForm::File, "", kUnreadable},
                    BadSrcRow{"FileNotUtf8", PtxForm::File, "ok\xfe", kUnreadable}),
    [](const auto& info) { return std::string(info.param.name); });

// On Linux a directory can be opened for reading and only the read itself fails, so checking the
// open alone would not be enough to produce this fault.
TEST(ToSrcFault, DirectoryIsUnreadable) {
  EXPECT_EQ(panic_of([] { (void)Ptx::from_file(std::filesystem::temp_directory_path()).to_src(); }),
            kUnreadable);
}

// ---- loading -----------------------------------------------------------------------------

using ModuleLoadTest = ModuleTest;

// Binary mode and stream-buffer iterators copy the file byte for byte; formatted extraction would
// skip whitespace.
std::vector<char> file_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(ModuleLoadTest, LoadsByPathAndFromMemoryAndHoldsTheContext) {
  // The fixture's module already holds the context, so the counts below are compared with this
  // value and not with a fixed number.
  const auto before = ctx.strong_count();
  struct Row {
    const char* name;
    Ptx ptx;
    const char* driver_call;
  };
  // The same kernels are loaded both ways, and each form must reach its own driver entry point: a
  // path goes to cuModuleLoad, bytes in memory go to cuModuleLoadData.
  Row rows[] = {{"File", Ptx::from_file(kKernels), "cuModuleLoad"},
                {"Compiled", Ptx::compiled(file_bytes(kKernels)), "cuModuleLoadData"}};
  for (Row& row : rows) {
    simdev_reset();
    auto m = ctx->load_module(std::move(row.ptx));
    ASSERT_TRUE(m.ok()) << row.name << ": " << m.error();
    EXPECT_EQ(simdev_calls(row.driver_call), 1u) << row.name;
    // The loaded module accounts for exactly one more handle to the context.
    EXPECT_EQ(ctx.strong_count(), before + 1) << row.name;
    auto f = (*m)->load_function("write_index");
    ASSERT_TRUE(f.ok()) << row.name << ": " << f.error();
    EXPECT_EQ(f->module().get(), m->get());
    // The function holds the module: the module stays loaded until the function goes.
    Handle<CudaModule> module = std::move(*m);
    {
      // Moving the function out of f leaves kept as its only holder. If f still held the module,
      // the unload expected after this block would not happen.
      const CudaFunction kept = std::move(f).value();
      // Drops the last direct handle to the module. From here on only kept holds it, and the
      // launch below proves that the kernel is still usable.
      module.reset();
      EXPECT_EQ(simdev_calls("cuModuleUnload"), 0u) << row.name;
      Handle<CudaStream> s = ctx->default_stream();
      auto out = s->alloc_zeros<unsigned>(4).value();
      EXPECT_TRUE(s->launch_builder(kept).arg(out).launch(LaunchConfig{{1, 1, 1}, {4, 1, 1}, 0}).ok());
      // Four threads each write their own index, giving 0, 1, 2, 3.
      EXPECT_EQ(s->memcpy_dtov(out).value(), (std::vector<unsigned>{0, 1, 2, 3}));
    }
    EXPECT_EQ(simdev_calls("cuModuleUnload"), 1u) << row.name;
    // The stream, the buffer and the module are all gone by now, so the context's count is back
    // where it started before the next row begins.
    EXPECT_EQ(ctx.strong_count(), before) << row.name;
  }
}

TEST_F(ModuleLoadTest, PtxIsRefusedByTheSimulatedDeviceWithInvalidImage) {
  const std::string ptx = ".version 8.0\n.target sm_80\n.address_size 64\n"
                          ".visible .entry k() { ret; }\n";
  const auto file = temp_file("k.ptx", ptx);
  std::vector<char> compiled = bytes(ptx);
  // Adds the terminator that the compiled form normally carries, so this image is refused for
  // being PTX and not for a missing zero byte.
  compiled.push_back('\0');
  Ptx forms[] = {Ptx::from_src(ptx), Ptx::compiled(compiled), Ptx::from_file(file)};
  for (Ptx& p : forms) {
    auto m = ctx->load_module(std::move(p));
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error(), DriverError(sys::CUDA_ERROR_INVALID_IMAGE));
  }
  std::filesystem::remove(file);
  // Loading passes the path to the driver, so a missing file is an ordinary driver error here,
  // whereas to_src faults on one.
  EXPECT_EQ(ctx->load_module(Ptx::from_file("/nonexistent/ombrix/k.ptx")).error(),
            DriverError(sys::CUDA_ERROR_FILE_NOT_FOUND));
}

TEST_F(ModuleLoadTest, CompiledBytesWithoutTerminatorStayInsideTheBuffer) {
  // Text without its zero byte: the loader adds one rather than letting the driver read on.
  std::vector<char> unterminated = bytes(".version 8.0");
  auto m = ctx->load_module(Ptx::compiled(std::move(unterminated)));
  EXPECT_EQ(m.error(), DriverError(sys::CUDA_ERROR_INVALID_IMAGE));
  // An empty buffer has no byte at all to read, yet it too must end in an error result and not in
  // a fault.
  EXPECT_EQ(ctx->load_module(Ptx::compiled({})).error(), DriverError(sys::CUDA_ERROR_INVALID_IMAGE));
}

TEST_F(ModuleLoadTest, StoredErrorIsReportedBeforeLoading) {
  ctx->record_err(DriverError(sys::CUDA_ERROR_ILLEGAL_ADDRESS));
  simdev_reset();
  EXPECT_EQ(ctx->load_module(Ptx::from_file(kKernels)).error(), DriverError(sys::CUDA_ERROR_ILLEGAL_ADDRESS));
  EXPECT_EQ(simdev_calls("cuModuleLoad"), 0u);
}

TEST_F(ModuleLoadTest, MissingFunctionIsTheDriversNotFound) {
  // An unknown but well-formed name gives an error value, unlike a name with a zero byte, which
  // faults.
  EXPECT_EQ(module->load_function("no_such_kernel").error(), DriverError(sys::CUDA_ERROR_NOT_FOUND));
}

TEST_F(ModuleLoadTest, FunctionLookupNeitherChecksNorBindsTheContext) {
  ctx->record_err(DriverError(sys::CUDA_ERROR_ILLEGAL_ADDRESS));
  simdev_reset();
  EXPECT_TRUE(module->load_function("saxpy").ok());
  // The full log is compared, so a context query or bind next to the lookup would fail the test.
  EXPECT_EQ(call_log(), (std::vector<std::string>{"cuModuleGetFunction"}));
  EXPECT_EQ(ctx->check_err().error(), DriverError(sys::CUDA_ERROR_ILLEGAL_ADDRESS)) << "still pending";
}

TEST_F(ModuleLoadTest, FailedUnloadIsStoredAndReportedOnce) {
  auto m = ctx->load_module(Ptx::from_file(kKernels)).value();
  simdev_fault_nth("cuModuleUnload", 1, kInjected);
  // Releasing the last handle unloads the module. A destructor cannot return an error, so the
  // failure is stored in the context and the first bind_to_thread below hands it out; the second
  // finds nothing pending.
  m.reset();
  simdev_fault_clear();
  EXPECT_EQ(simdev_faults_fired(), 1u);
  EXPECT_EQ(ctx->bind_to_thread().error(), DriverError(sys::CUDA_ERROR_LAUNCH_FAILED));
  EXPECT_TRUE(ctx->bind_to_thread().ok());
}

// Zero bytes (and a path that is not UTF-8) cannot be handed to the driver: must-succeed
// faults, raised before the driver is asked.
struct ZeroRow {
  const char* name;
  // Receives both the context and the fixture's module, so a row can exercise either loading or
  // lookup and ignore the other.
  std::function<void(const Handle<CudaContext>&, const Handle<CudaModule>&)> call;
  const char* fault_prefix;
};
void PrintTo(const ZeroRow& row, std::ostream* os) { *os << row.name; }

class UnpassableText : public ModuleTest, public testing::WithParamInterface<ZeroRow> {};

TEST_P(UnpassableText, FaultsWithoutCallingTheDriver) {
  // Clears the calls made while the fixture loaded its module; otherwise the sum below could not
  // be zero.
  simdev_reset();
  const std::string text = panic_of([&] { GetParam().call(ctx, module); });
  // rfind with position 0 can match only at the start, which makes this a prefix test. If nothing
  // faulted, text is empty and the search gives npos, so a missing fault fails as well.
  EXPECT_EQ(text.rfind(GetParam().fault_prefix, 0), 0u) << text;
  EXPECT_EQ(simdev_calls("cuModuleLoad") + simdev_calls("cuModuleLoadData") +
                simdev_calls("cuModuleGetFunction"),
            0u);
}

// Every string keeps its zero byte through an explicit length or the s suffix; "/tmp/a\0b.ptx" is
// 12 bytes, counting the zero. In "saxpy\0" the zero is the last character and still faults, so a
// trailing zero is not quietly dropped. The last row has no zero byte and fails earlier, when the
// path is turned into text.
INSTANTIATE_TEST_SUITE_P(
    Rows, UnpassableText,
    testing::Values(
        ZeroRow{"TextSource",
                [](const auto& c, const auto&) { (void)c->load_module(Ptx::from_src(".version\0 8.0"s)); },
                kZeroByteFault},
        ZeroRow{"FilePath",
                [](const auto& c, const auto&) {
                  (void)c->load_module(Ptx::from_file(std::string("/tmp/a\0b.ptx", 12)));
                },
                kZeroByteFault},
        ZeroRow{"FunctionName",
                [](const auto&, const auto& m) { (void)m->load_function("saxpy\0"s); },
                kZeroByteFault},
        ZeroRow{"PathNotUtf8",
                [](const auto& c, const auto&) { (void)c->load_module(Ptx::from_file("/tmp/\xff.ptx")); },
                "called value() on an absent value"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace launch_test
