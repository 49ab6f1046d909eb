// What every library's error type shares: it holds one non-success status of its library,
// unchanged, compares by that status and prints its own text. Each library derives its
// named error type (CublasError, CurandError, ...) and gives it `to_string()`.
#pragma once

#include <ostream>

namespace ombrix {

template <class Derived, class Status>
class StatusError {
 public:
  constexpr explicit StatusError(Status status) noexcept : status_(status) {}
  constexpr Status status() const noexcept { return status_; }

  friend constexpr bool operator==(const Derived& a, const Derived& b) noexcept {
    return a.status_ == b.status_;
  }
  friend std::ostream& operator<<(std::ostream& os, const Derived& e) {
    return os << e.to_string();
  }

 private:
  Status status_;
};

}  // namespace ombrix
