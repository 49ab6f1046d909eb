// The challenge's result type over the plug-in's error value.
//
// Every fallible operation of the challenge returns a Result<T>: either the value or a
// nuvo::Error, the same owned error value (message plus chain of causes) that entry_point
// hands to the host, so algorithm code can pass a challenge error up unchanged. Only
// programming faults (asking a failed Result for its value) throw.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "nuvo/error.hpp"

namespace nuvo_challenges::vector_search {

using Error = nuvo::Error;

inline Error make_error(std::string_view message) { return nuvo::Error::make(message); }
// A new error whose cause is `cause` (and, behind it, the cause's own chain).
inline Error make_error(std::string_view message, Error cause) {
  return nuvo::Error::make(message, std::move(cause));
}

// The message followed by each cause, separated by ": ".
std::string error_text(const Error& error);
// The messages of the chain behind `error`, outermost cause first.
std::vector<std::string> error_causes(const Error& error);

// Raised when a caller takes the value of a failed Result (or the error of a good one):
// a fault in the calling code, not a condition any caller can handle.
class BadResultAccess : public nuvo::Fault {
 public:
  using nuvo::Fault::Fault;
};

template <class T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::remove_cv_t<T>, Error>, "Result<Error> is ambiguous");

 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {
    // An empty error value would read as "failed, for no reason".
    if (!std::get<1>(v_)) throw BadResultAccess("a Result was made from an empty error");
  }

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

  const Error& error() const& {
    check_error();
    return std::get<1>(v_);
  }
  // Moves the error out, e.g. to wrap it as the cause of a new one.
  Error take_error() && {
    check_error();
    return std::get<1>(std::move(v_));
  }

 private:
  void check_value() const {
    if (!ok()) {
      throw BadResultAccess("called value() on an error result: " +
                            error_text(std::get<1>(v_)));
    }
  }
  void check_error() const {
    if (ok()) throw BadResultAccess("called error() on a successful result");
  }

  std::variant<T, Error> v_;
};

}  // namespace nuvo_challenges::vector_search
