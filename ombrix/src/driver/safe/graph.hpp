// Capturing the work of a stream into a graph, and replaying it.
#pragma once

#include <cstdint>
#include <optional>

#include "ombrix/driver/result/result.hpp"
#include "ombrix/driver/safe/core.hpp"
#include "ombrix/handle.hpp"

namespace ombrix::driver::safe {

// An instantiated graph captured from a stream; launches replay the captured work on it.
// Owned by one holder. Release destroys the executable graph, then the graph, storing a
// failure as the stream's context's pending error (no binding first).
class CudaGraph {
 public:
  CudaGraph(Handle<CudaStream> stream, sys::CUgraph graph, sys::CUgraphExec exec) noexcept
      : stream_(std::move(stream)), graph_handle_(graph), exec_handle_(exec) {}
  CudaGraph(CudaGraph&& o) noexcept
      : stream_(std::move(o.stream_)),
        graph_handle_(std::exchange(o.graph_handle_, nullptr)),
        exec_handle_(std::exchange(o.exec_handle_, nullptr)) {}
  CudaGraph& operator=(CudaGraph&&) = delete;
  CudaGraph(const CudaGraph&) = delete;
  CudaGraph& operator=(const CudaGraph&) = delete;
  ~CudaGraph();

  // Reports a pending context error, binds the context and launches the graph on the
  // stream it was captured from.
  DriverResult<void> launch() const;

  const Handle<CudaStream>& stream() const noexcept { return stream_; }
  sys::CUgraph graph_handle() const noexcept { return graph_handle_; }
  sys::CUgraphExec exec_handle() const noexcept { return exec_handle_; }

 private:
  Handle<CudaStream> stream_;
  sys::CUgraph graph_handle_;
  sys::CUgraphExec exec_handle_;
};

// Work issued on `stream` from now on is recorded instead of run (check and bind first).
DriverResult<void> begin_capture(const CudaStream& stream, sys::CUstreamCaptureMode mode);
// Ends the capture. No graph from the driver is not an error: the result is then absent.
// Otherwise the graph is instantiated with `flags`; a failed instantiation is returned
// (and the captured graph destroyed, so it is not lost).
DriverResult<std::optional<CudaGraph>> end_capture(const CudaStream& stream,
                                                   unsigned long long flags);
// The driver's capture status of the stream (check and bind first).
DriverResult<std::uint32_t> capture_status(const CudaStream& stream);

}  // namespace ombrix::driver::safe
