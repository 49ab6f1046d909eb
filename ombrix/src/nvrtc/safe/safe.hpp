// Run-time compilation of CUDA source to PTX: a program object that owns its compilation
// unit, the settings that become the compiler's option strings, and the compile error.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ombrix/driver/safe/module.hpp"
#include "ombrix/nvrtc/result/result.hpp"

namespace ombrix::nvrtc::safe {

using result::NvrtcError;

// What compile() turns into option strings. An absent field adds no option.
struct CompileSettings {
  std::optional<bool> ftz;
  std::optional<bool> prec_sqrt;
  std::optional<bool> prec_div;
  std::optional<bool> fmad;
  // true adds "--fmad=true" (after the `fmad` option, if both are given); false adds nothing.
  std::optional<bool> force_fmad;
  std::optional<std::size_t> maxrregcount;
  std::vector<std::string> include_paths;
  std::optional<std::string> gpu_architecture;
  // Passed to the compiler unchanged, after every other option.
  std::vector<std::string> extra_options;

  // The option strings, in the order the compiler receives them.
  std::vector<std::string> options() const;
};

class CompileError {
 public:
  enum class Kind { CreationError, CompileError, GetLogError, GetPtxError, DestroyError };

  static CompileError creation(NvrtcError e) { return CompileError(Kind::CreationError, e); }
  static CompileError get_log(NvrtcError e) { return CompileError(Kind::GetLogError, e); }
  static CompileError get_ptx(NvrtcError e) { return CompileError(Kind::GetPtxError, e); }
  static CompileError destroy(NvrtcError e) { return CompileError(Kind::DestroyError, e); }
  // A failed compilation: its status, the option strings passed and the compiler's log.
  static CompileError compile(NvrtcError e, std::vector<std::string> options, std::string log) {
    CompileError c(Kind::CompileError, e);
    c.options_ = std::move(options);
    c.log_ = std::move(log);
    return c;
  }

  Kind kind() const noexcept { return kind_; }
  NvrtcError nvrtc() const noexcept { return nvrtc_; }
  // Empty unless kind() is CompileError.
  const std::vector<std::string>& options() const noexcept { return options_; }
  const std::string& log() const noexcept { return log_; }

  // The variant's name and content, e.g. `GetPtxError(NvrtcError(NVRTC_ERROR_...))` or
  // `CompileError { nvrtc: NvrtcError(...), options: ["--ftz=true"], log: "..." }`, the
  // strings quoted and escaped. Display and debug forms are this same text.
  std::string to_string() const;
  friend std::ostream& operator<<(std::ostream& os, const CompileError& e) {
    return os << e.to_string();
  }

 private:
  CompileError(Kind kind, NvrtcError e) : kind_(kind), nvrtc_(e) {}
  Kind kind_;
  NvrtcError nvrtc_;
  std::vector<std::string> options_;
  std::string log_;
};

// One compilation unit. Owns its source text, optional name and NVRTC program handle; the
// handle is destroyed exactly once, by compile() or by the destructor, and the texts are
// freed after it.
class Program {
 public:
  // Creates the program from the source and optional name (neither may hold a zero byte:
  // that is a fault). A failing creation is CompileError::Kind::CreationError.
  static Result<Program, CompileError> create(std::string source,
                                              std::optional<std::string> name = std::nullopt);

  Program(Program&& o) noexcept;
  Program& operator=(Program&&) = delete;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  // Destroys the handle if still held; a failed destruction is a fault.
  ~Program() noexcept(false);

  result::nvrtcProgram handle() const noexcept { return handle_; }
  const std::string& source() const noexcept { return source_; }
  const std::optional<std::string>& name() const noexcept { return name_; }

  // Compiles with `settings` and returns the PTX bytes (terminating NUL included), or the
  // CompileError. Consumes the program: it is released before this returns. An option with
  // a zero byte, or a log that cannot be read after a failed compilation, is a fault.
  Result<std::vector<char>, CompileError> compile_bytes(const CompileSettings& settings) &&;
  // The same, as kernel code in its compiled form, ready for the module loader.
  Result<driver::safe::Ptx, CompileError> compile(const CompileSettings& settings) &&;

 private:
  Program(std::string source, std::optional<std::string> name, result::nvrtcProgram handle)
      : source_(std::move(source)), name_(std::move(name)), handle_(handle) {}
  void release();

  std::string source_;
  std::optional<std::string> name_;
  result::nvrtcProgram handle_ = nullptr;
};

// `text` in double quotes with quotes, backslashes and control characters escaped.
std::string debug_quoted(const std::string& text);

}  // namespace ombrix::nvrtc::safe
