// The challenge's error value and its result type.
//
// Every fallible operation of the challenge returns a Result<T>: either the value or an
// Error carrying a message and the chain of causes that led to it. Errors travel up as
// values; only programming faults (asking a failed Result for its value) throw.
#pragma once

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace nuvo_challenges::vector_search {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // Wraps `cause` under a new outer message; the cause's own chain is kept behind it.
  Error(std::string message, const Error& cause) : message_(std::move(message)) {
    causes_.reserve(cause.causes_.size() + 1);
    causes_.push_back(cause.message_);
    causes_.insert(causes_.end(), cause.causes_.begin(), cause.causes_.end());
  }

  const std::string& message() const { return message_; }
  // Outermost cause first.
  const std::vector<std::string>& causes() const { return causes_; }

  // The message followed by each cause, separated by ": ".
  std::string to_string() const {
    std::string out = message_;
    for (const auto& c : causes_) {
      out += ": ";
      out += c;
    }
    return out;
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

// Raised when a caller takes the value of a failed Result (or the error of a good one):
// a fault in the calling code, not a condition any caller can handle.
class BadResultAccess : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

template <class T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::remove_cv_t<T>, Error>, "Result<Error> is ambiguous");

 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    check_value();
    return std::get<0>(v_);
  }
  const T& value() const& {
    check_value();
    return std::get<0>(v_);
  }
  T&& value() && {
    check_value();
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const {
    if (ok()) throw BadResultAccess("called error() on a successful result");
    return std::get<1>(v_);
  }

 private:
  void check_value() const {
    if (!ok()) {
      throw BadResultAccess("called value() on an error result: " +
                            std::get<1>(v_).to_string());
    }
  }

  std::variant<T, Error> v_;
};

}  // namespace nuvo_challenges::vector_search
