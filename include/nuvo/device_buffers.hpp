// Filling a device buffer with one value.
//
//   CudaSlice<float> best = NUVO_TRY(stream->alloc<float>(n));
//   NUVO_TRY(nuvo::fill(best, std::numeric_limits<float>::infinity()));
//
// The fill runs on the buffer's own stream, ordered like the layer's other writes (after
// the buffer's readers and writers when the context runs several streams; the buffer's
// write event recorded after it). Elements of 1, 2 or 4 bytes are set by the driver's
// memset; wider ones are uploaded from a host copy of the value.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "ombrix/driver/result/result.hpp"
#include "ombrix/driver/safe/core.hpp"
#include "ombrix/driver/safe/slice.hpp"
#include "ombrix/driver/safe/sync_on_drop.hpp"
#include "ombrix/driver/sys/sys.hpp"

namespace nuvo {

template <class T>
ombrix::driver::safe::DriverResult<void> fill(ombrix::driver::safe::CudaSlice<T>& buffer,
                                              const T& value) {
  namespace safe = ombrix::driver::safe;
  namespace result = ombrix::driver::result;
  namespace drv = ombrix::driver::sys::loaded;
  const safe::CudaStream& stream = *buffer.stream();
  const auto& ctx = *stream.context();
  OMBRIX_TRY(ctx.bind_to_thread());
  if (ctx.is_in_multi_stream_mode()) {
    safe::detail::wait_or_store(stream, buffer.read_event());
    safe::detail::wait_or_store(stream, buffer.write_event());
  }
  auto record = safe::SyncOnDrop::record_event(buffer.write_event(), stream);
  const auto ptr = buffer.device_ptr();
  const auto raw = stream.stream_handle();
  if constexpr (sizeof(T) == 1) {
    std::uint8_t v;
    std::memcpy(&v, &value, 1);
    return result::check(drv::cuMemsetD8Async(ptr, v, buffer.len(), raw));
  } else if constexpr (sizeof(T) == 2) {
    std::uint16_t v;
    std::memcpy(&v, &value, 2);
    return result::check(drv::cuMemsetD16Async(ptr, v, buffer.len(), raw));
  } else if constexpr (sizeof(T) == 4) {
    std::uint32_t v;
    std::memcpy(&v, &value, 4);
    return result::check(drv::cuMemsetD32Async(ptr, v, buffer.len(), raw));
  } else {
    const std::vector<T> host(buffer.len(), value);
    // Pageable host memory: the driver has taken the bytes when the call returns.
    return result::memcpy_htod_async(ptr, host.data(), buffer.num_bytes(), raw);
  }
}

}  // namespace nuvo
