// End-of-scope guard: records an event on a stream, or synchronises a stream, on every
// exit from the scope that holds it, error exits included. A failure cannot be returned
// from there, so it becomes the stream's context's pending error.
#pragma once

#include <utility>

#include "ombrix/driver/safe/core.hpp"

namespace ombrix::driver::safe {

class SyncOnDrop {
 public:
  // Records `event` (if any) on `stream` when the guard ends.
  static SyncOnDrop record_event(const CudaEvent* event, const CudaStream& stream) noexcept {
    return SyncOnDrop(Kind::Record, event, &stream);
  }
  // Synchronises `stream` (if any) when the guard ends.
  static SyncOnDrop sync_stream(const CudaStream* stream) noexcept {
    return SyncOnDrop(Kind::Sync, nullptr, stream);
  }

  SyncOnDrop(SyncOnDrop&& o) noexcept
      : kind_(o.kind_), event_(std::exchange(o.event_, nullptr)), stream_(std::exchange(o.stream_, nullptr)) {}
  SyncOnDrop(const SyncOnDrop&) = delete;
  SyncOnDrop& operator=(const SyncOnDrop&) = delete;
  SyncOnDrop& operator=(SyncOnDrop&&) = delete;

  ~SyncOnDrop() {
    if (!stream_) return;
    if (kind_ == Kind::Record) {
      if (event_) stream_->context()->record_if_err(event_->record(*stream_));
    } else {
      stream_->context()->record_if_err(stream_->synchronize());
    }
  }

 private:
  enum class Kind { Record, Sync };
  SyncOnDrop(Kind kind, const CudaEvent* event, const CudaStream* stream) noexcept
      : kind_(kind), event_(event), stream_(stream) {}

  Kind kind_;
  const CudaEvent* event_;
  const CudaStream* stream_;
};

}  // namespace ombrix::driver::safe
