// The error value handed across the boundary, and the fault type.
//
// nuvo::Error owns one nuvo_error (see nuvo/plugin.h): the ops table pointer, the
// owned cause, then the NUL-terminated message, all in one allocation made with the
// global operator new, so inside the plug-in its storage is counted by the metered
// allocator and a host releases it through ops->release without knowing any of this.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "nuvo/plugin.h"

namespace nuvo {

// A fault: an error no caller can handle. Only entry_point's guard catches it.
class Fault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace detail {
struct ErrorNode {
  nuvo_error base;      // first word: the operations table
  nuvo_error* cause;    // owned, may be null
  std::size_t length;   // message bytes, the NUL follows them
  char* text() noexcept { return reinterpret_cast<char*>(this + 1); }
  const char* text() const noexcept { return reinterpret_cast<const char*>(this + 1); }
};

inline const char* error_message(const nuvo_error* e, std::size_t* length) {
  auto* n = reinterpret_cast<const ErrorNode*>(e);
  if (length) *length = n->length;
  return n->text();
}
inline const nuvo_error* error_source(const nuvo_error* e) {
  return reinterpret_cast<const ErrorNode*>(e)->cause;
}
inline void error_release(nuvo_error* e) {
  while (e) {
    auto* n = reinterpret_cast<ErrorNode*>(e);
    nuvo_error* next = n->cause;  // the chain is released iteratively: no deep recursion
    ::operator delete(static_cast<void*>(n));
    // A cause made by someone else carries its own table: hand it back to it.
    if (next && next->ops->release != &error_release) {
      next->ops->release(next);
      return;
    }
    e = next;
  }
}
inline constexpr nuvo_error_ops error_ops{&error_message, &error_source, &error_release};
}  // namespace detail

class Error {
 public:
  // A new error with `message` and, optionally, the error that caused it.
  static Error make(std::string_view message) { return make(message, Error(nullptr)); }
  static Error make(std::string_view message, Error cause) {
    const std::size_t size = sizeof(detail::ErrorNode) + message.size() + 1;
    auto* n = static_cast<detail::ErrorNode*>(::operator new(size));
    n->base.ops = &detail::error_ops;
    n->cause = std::move(cause).into_raw();
    n->length = message.size();
    if (!message.empty()) std::memcpy(n->text(), message.data(), message.size());
    n->text()[message.size()] = '\0';
    return Error(&n->base);
  }

  Error() noexcept = default;
  // Takes ownership of an error value received as a word (e.g. from a callback).
  explicit Error(nuvo_error* raw) noexcept : raw_(raw) {}
  Error(Error&& o) noexcept : raw_(std::exchange(o.raw_, nullptr)) {}
  Error& operator=(Error&& o) noexcept {
    std::swap(raw_, o.raw_);
    return *this;
  }
  ~Error() {
    if (raw_) raw_->ops->release(raw_);
  }

  explicit operator bool() const noexcept { return raw_ != nullptr; }
  std::string_view message() const noexcept {
    if (!raw_) return {};
    std::size_t len = 0;
    const char* p = raw_->ops->message(raw_, &len);
    return {p, len};
  }
  const nuvo_error* source() const noexcept { return raw_ ? raw_->ops->source(raw_) : nullptr; }

  [[nodiscard]] nuvo_error* into_raw() && noexcept { return std::exchange(raw_, nullptr); }
  [[nodiscard]] nuvo_result into_result() && noexcept {
    return reinterpret_cast<nuvo_result>(std::exchange(raw_, nullptr));
  }

 private:
  nuvo_error* raw_ = nullptr;
};

}  // namespace nuvo
