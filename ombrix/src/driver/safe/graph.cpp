/*
 * Records a stream's work into a graph and replays it there. The caller runs begin_capture, issues
 * the work, then calls end_capture, which yields the CudaGraph to launch. These calls and launch
 * bind the stream's context first and stop at the first error.
 */
#include "ombrix/driver/safe/graph.hpp"

namespace ombrix::driver::safe {

CudaGraph::~CudaGraph() {
  if (!stream_) return;  // moved from
  const CudaContext& ctx = *stream_->context();
  if (exec_handle_) ctx.record_if_err(result::graph::exec_destroy(std::exchange(exec_handle_, nullptr)));
  if (graph_handle_) ctx.record_if_err(result::graph::destroy(std::exchange(graph_handle_, nullptr)));
}

DriverResult<void> CudaGraph::launch() const {
  OMBRIX_TRY(stream_->context()->bind_to_thread());
  return result::graph::launch(exec_handle_, stream_->stream_handle());
}

DriverResult<void> begin_capture(const CudaStream& stream, sys::CUstreamCaptureMode mode) {
  OMBRIX_TRY(stream.context()->bind_to_thread());
  return result::stream::begin_capture(stream.stream_handle(), mode);
}

DriverResult<std::optional<CudaGraph>> end_capture(const CudaStream& stream,
                                                   unsigned long long flags) {
  OMBRIX_TRY(stream.context()->bind_to_thread());
  const sys::CUgraph graph = OMBRIX_TRY(result::stream::end_capture(stream.stream_handle()));
  if (graph == nullptr) return std::optional<CudaGraph>();
  auto exec = result::graph::instantiate(graph, flags);
  if (!exec) {
    // No CudaGraph owns the graph yet, so it has to be destroyed by hand. A failure to do so goes
    // to the context, leaving the instantiation error as the one returned.
    stream.context()->record_if_err(result::graph::destroy(graph));
    return Err{exec.error()};
  }
  // From here the CudaGraph owns both handles and its destructor releases them.
  return std::optional<CudaGraph>(std::in_place, stream.handle(), graph, *exec);
}

DriverResult<std::uint32_t> capture_status(const CudaStream& stream) {
  OMBRIX_TRY(stream.context()->bind_to_thread());
  const auto status = OMBRIX_TRY(result::stream::is_capturing(stream.stream_handle()));
  return static_cast<std::uint32_t>(status);
}

}  // namespace ombrix::driver::safe
