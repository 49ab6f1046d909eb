/*
 * Runs one driver link from its start to a copied-out image. Creation binds the context and hands
 * the driver two log buffers; inputs are then added, and completing the link copies the result.
 * Link state, context handle and log buffers travel together in the object, so the logs can still
 * be read after adding an input or completing has failed.
 */
#include "ombrix/driver/safe/link.hpp"

#include <cstring>
#include <utility>

#include "ombrix/driver/result/link.hpp"

namespace ombrix::driver::safe {

// Entry i of `options` belongs to entry i of `values`. Moving the linker moves only the pointer to
// this block, so the addresses given to the driver stay the same.
struct CudaLinker::Logs {
  std::vector<char> error, info;
  sys::CUjit_option options[4];
  void* values[4];
};

namespace {
std::string log_text(const std::vector<char>& buffer) {
  return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}
}  // namespace

DriverResult<CudaLinker> CudaLinker::create(const CudaContext& ctx, std::size_t log_bytes) {
  OMBRIX_TRY(ctx.bind_to_thread());
  auto logs = std::make_unique<Logs>();
  // One byte more than the driver is told about: for 16384 the buffer has 16385, and the last zero
  // remains as terminator.
  logs->error.assign(log_bytes + 1, '\0');
  logs->info.assign(log_bytes + 1, '\0');
  logs->options[0] = sys::CU_JIT_ERROR_LOG_BUFFER;
  logs->values[0] = logs->error.data();
  logs->options[1] = sys::CU_JIT_ERROR_LOG_BUFFER_SIZE_BYTES;
  // A size option takes the number itself in the pointer-sized slot, not its address.
  logs->values[1] = reinterpret_cast<void*>(static_cast<std::uintptr_t>(log_bytes));
  logs->options[2] = sys::CU_JIT_INFO_LOG_BUFFER;
  logs->values[2] = logs->info.data();
  logs->options[3] = sys::CU_JIT_INFO_LOG_BUFFER_SIZE_BYTES;
  logs->values[3] = reinterpret_cast<void*>(static_cast<std::uintptr_t>(log_bytes));
  const sys::CUlinkState state = OMBRIX_TRY(result::link::create(4, logs->options, logs->values));
  return CudaLinker(ctx.handle(), state, std::move(logs));
}

CudaLinker::CudaLinker(Handle<CudaContext> ctx, sys::CUlinkState state, std::unique_ptr<Logs> logs) noexcept
    : context_(std::move(ctx)), state_(state), logs_(std::move(logs)) {}

// The null left in the source makes its destructor return early, so the link is destroyed once.
CudaLinker::CudaLinker(CudaLinker&& o) noexcept
    : context_(std::move(o.context_)), state_(std::exchange(o.state_, nullptr)), logs_(std::move(o.logs_)) {}

CudaLinker::~CudaLinker() {
  // Members are still alive in this body, so the log buffers outlast the link.
  if (!state_ || !context_) return;
  context_->bind_for_release();
  context_->record_if_err(result::link::destroy(state_));
}

DriverResult<void> CudaLinker::add_file(sys::CUjitInputType type, const std::string& path) const {
  return result::link::add_file(state_, type, path);
}

DriverResult<void> CudaLinker::add_data(sys::CUjitInputType type, std::span<const char> data,
                                        const std::string& name) const {
  return result::link::add_data(state_, type, data.data(), data.size(), name);
}

DriverResult<std::vector<char>> CudaLinker::complete() const {
  const auto [image, size] = OMBRIX_TRY(result::link::complete(state_));
  const char* p = static_cast<const char*>(image);
  return std::vector<char>(p, p + size);
}

std::string CudaLinker::error_log() const { return logs_ ? log_text(logs_->error) : std::string(); }
std::string CudaLinker::info_log() const { return logs_ ? log_text(logs_->info) : std::string(); }

DriverResult<std::pair<sys::CUdeviceptr, std::size_t>> module_global(const CudaModule& module,
                                                                     const std::string& name) {
  return result::module::get_global(module.module_handle(), name);
}

}  // namespace ombrix::driver::safe
