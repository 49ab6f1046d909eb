// Whole reads and writes on a descriptor, through interruptions and short transfers. Only
// read(2) and write(2): safe between fork and exec, and in the contained process at any stage.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace nuvo_run {

// False when the descriptor ends or fails before `n` bytes arrived.
inline bool read_exact(int fd, void* buf, std::size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// False when the descriptor fails (the reader is gone) before all `n` bytes were written.
inline bool write_exact(int fd, const void* buf, std::size_t n) {
  const auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    const ssize_t r = ::write(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace nuvo_run
