/*
 * Compiles CUDA source text to PTX through NVRTC. Program::create() checks the texts and obtains a
 * handle; compile() goes through compile_bytes(), which consumes the program, turns the settings
 * into option strings and returns either the PTX or an error with the options and log. NVRTC
 * failures in creating, compiling or fetching PTX come back as CompileError, while a zero byte in
 * an input, an unreadable log or a failed destroy panics.
 */
#include "ombrix/nvrtc/safe/safe.hpp"

#include <cstdio>
#include <cstring>
#include <utility>

#include "ombrix/lib.hpp"

namespace ombrix::nvrtc::safe {

namespace {
const char* flag(bool b) { return b ? "true" : "false"; }

// The texts reach NVRTC as C strings, which end at the first zero byte, so the rest would be
// dropped silently.
void require_no_zero_byte(const std::string& text, const char* what) {
  if (text.find('\0') != std::string::npos)
    panic(std::string(ombrix::detail::kValueOfError) + ": a zero byte inside the " + what + " " +
          debug_quoted(text));
}

const char* kind_name(CompileError::Kind k) {
  switch (k) {
    case CompileError::Kind::CreationError: return "CreationError";
    case CompileError::Kind::CompileError: return "CompileError";
    case CompileError::Kind::GetLogError: return "GetLogError";
    case CompileError::Kind::GetPtxError: return "GetPtxError";
    case CompileError::Kind::DestroyError: return "DestroyError";
  }
  return "CompileError";
}
}  // namespace

std::string debug_quoted(const std::string& text) {
  std::string out = "\"";
  // Unsigned, because a signed char from 0x80 up would be negative and pass the c < 0x20 test;
  // this way UTF-8 bytes are copied unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::vector<std::string> CompileSettings::options() const {
  std::vector<std::string> o;
  if (ftz) o.push_back(std::string("--ftz=") + flag(*ftz));
  if (prec_sqrt) o.push_back(std::string("--prec-sqrt=") + flag(*prec_sqrt));
  if (prec_div) o.push_back(std::string("--prec-div=") + flag(*prec_div));
  if (fmad) o.push_back(std::string("--fmad=") + flag(*fmad));
  // With fmad false and force_fmad true the list holds "--fmad=false" and then "--fmad=true".
  if (force_fmad && *force_fmad) o.emplace_back("--fmad=true");
  if (maxrregcount) o.push_back("--maxrregcount=" + std::to_string(*maxrregcount));
  for (const auto& p : include_paths) o.push_back("--include-path=" + p);
  if (gpu_architecture) o.push_back("--gpu-architecture=" + *gpu_architecture);
  for (const auto& e : extra_options) o.push_back(e);
  return o;
}

std::string CompileError::to_string() const {
  std::string out = kind_name(kind_);
  if (kind_ != Kind::CompileError) return out + "(" + nvrtc_.to_string() + ")";
  out += " { nvrtc: " + nvrtc_.to_string() + ", options: [";
  for (std::size_t i = 0; i < options_.size(); ++i) {
    if (i) out += ", ";
    out += debug_quoted(options_[i]);
  }
  out += "], log: " + debug_quoted(log_) + " }";
  return out;
}

Result<Program, CompileError> Program::create(std::string source,
                                              std::optional<std::string> name) {
  require_no_zero_byte(source, "source");
  if (name) require_no_zero_byte(*name, "program name");
  auto handle = result::create_program(source.c_str(), name ? name->c_str() : nullptr);
  if (!handle) return Err{CompileError::creation(handle.error())};
  return Program(std::move(source), std::move(name), *handle);
}

Program::Program(Program&& o) noexcept
    : source_(std::move(o.source_)),
      name_(std::move(o.name_)),
      handle_(std::exchange(o.handle_, nullptr)) {}

void Program::release() {
  if (handle_ == nullptr) return;
  // Cleared before the destroy call, so a panic from value() cannot lead to a second destroy.
  result::nvrtcProgram h = std::exchange(handle_, nullptr);
  result::destroy_program(&h).value();
}

// Destructors are noexcept by default, and a panic from release() would then end the process.
Program::~Program() noexcept(false) { release(); }

Result<std::vector<char>, CompileError> Program::compile_bytes(const CompileSettings& settings) && {
  // The program is consumed: whatever happens below, its handle goes with `self`.
  Program self(std::move(*this));
  std::vector<std::string> options = settings.options();
  // These point into the strings of `options`, which must stay unchanged until the compile call
  // returns.
  std::vector<const char*> pointers;
  pointers.reserve(options.size());
  for (const auto& opt : options) {
    require_no_zero_byte(opt, "compiler option");
    pointers.push_back(opt.c_str());
  }
  const result::nvrtcResult status = sys::loaded::nvrtcCompileProgram(
      self.handle_, static_cast<int>(pointers.size()), pointers.empty() ? nullptr : pointers.data());
  pointers.clear();
  if (status != sys::NVRTC_SUCCESS) {
    std::vector<char> raw =
        result::get_program_log(self.handle_).value();
    // Cuts at the first NUL, bounded by the buffer: the 6 bytes "error\0" give a 5-character log.
    std::string log(raw.data(), ::strnlen(raw.data(), raw.size()));
    return Err{CompileError::compile(NvrtcError(status), std::move(options), std::move(log))};
  }
  options.clear();
  auto ptx = result::get_ptx(self.handle_);
  if (!ptx) return Err{CompileError::get_ptx(ptx.error())};
  // The bytes are moved out before `self` is destroyed; if that destroy fails, the caller gets a
  // panic instead of the PTX.
  return std::move(*ptx);
}

Result<driver::safe::Ptx, CompileError> Program::compile(const CompileSettings& settings) && {
  auto bytes = std::move(*this).compile_bytes(settings);
  if (!bytes) return Err{std::move(bytes).error()};
  return driver::safe::Ptx::compiled(std::move(*bytes));
}

}  // namespace ombrix::nvrtc::safe
