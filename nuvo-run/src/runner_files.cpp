/*
 * Reads a whole regular file under a size cap, reporting trouble as text, and writes JSON events
 * to a descriptor one per line.
 */
#include "runner_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nuvo_run {

std::vector<char> read_regular_file(const std::string& path, std::size_t cap, std::string* why) {
  std::vector<char> bytes;
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the type is then checked
  // on the open descriptor, not on the path.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *why = "cannot open '" + path + "': " + std::strerror(errno);
    return bytes;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *why = "'" + path + "' is not a regular file";
    return bytes;
  }
  // Tested before the buffer is sized, so the cap also bounds the allocation.
  if (static_cast<std::uint64_t>(st.st_size) > cap) {
    ::close(fd);
    *why = "'" + path + "' is larger than " + std::to_string(cap >> 20) + " MiB";
    return bytes;
  }
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // A short read still returns the full-sized buffer, so callers must judge by `why`, which
  // success leaves untouched.
  if (done != bytes.size()) *why = "'" + path + "' could not be read whole";
  return bytes;
}

void send_line(int fd, const nlohmann::json& event) {
  const std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const char* p = line.data();
  std::size_t left = line.size();
  // A write may take only part of the line, so the rest is sent again.
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the reader is gone; nothing left to tell
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace nuvo_run
