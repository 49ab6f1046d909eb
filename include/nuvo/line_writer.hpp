// A buffered writer for standard output that flushes at every line feed. Writes that
// fail (a closed descriptor, a full device) are faults: help text that silently goes
// nowhere would be reported as success.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "nuvo/error.hpp"

namespace nuvo {

class LineWriter {
 public:
  explicit LineWriter(std::FILE* out) noexcept : out_(out) {}
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;
  // What is left unflushed (text without a final line feed) goes out best-effort:
  // a destructor cannot report it.
  ~LineWriter() {
    if (used_ != 0) {
      std::fwrite(buf_, 1, used_, out_);
      std::fflush(out_);
    }
  }

  void write(std::string_view text) {
    for (char c : text) {
      if (used_ == sizeof buf_) flush();
      buf_[used_++] = c;
      if (c == '\n') flush();
    }
  }

  void flush() {
    const std::size_t n = used_;
    used_ = 0;
    if (n != 0 && std::fwrite(buf_, 1, n, out_) != n) fail();
    if (std::fflush(out_) != 0) fail();
  }

 private:
  [[noreturn]] void fail() {
    const int err = errno;
    std::clearerr(out_);
    throw Fault(std::string("failed printing to stdout: ") + std::strerror(err));
  }

  std::FILE* out_;
  std::size_t used_ = 0;
  char buf_[1024];
};

}  // namespace nuvo
