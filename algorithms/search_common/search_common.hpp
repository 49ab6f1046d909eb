// Host-side pieces both search algorithms share: reading integer
// hyperparameters with their ranges, turning layer errors into error values
// with a cause, the device memory an algorithm may still take, handing the
// answer to the host, and the solver's and help's common frame.
//
// Header-only on purpose: it is compiled, and metered, inside each algorithm's
// plug-in.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nuvo/algorithm.hpp"
#include "nuvo_challenges/vector_search/challenge.hpp"
#include "nuvo_challenges/vector_search/solution.hpp"
#include "ombrix/driver/result/result.hpp"
#include "ombrix/driver/safe/core.hpp"

namespace nuvo_algorithms::search {

namespace vs = nuvo_challenges::vector_search;
using nuvo::Error;
using vs::Result;

// `what` failed because of `cause` (a DriverError, CublasError, ...: anything
// with a to_string()), as an error value whose chain holds the cause's text.
template <class E>
Error failure(std::string_view what, const E& cause) {
  return Error::make(what, Error::make(std::string(cause.to_string())));
}

// Unwraps a layer result or returns failure(what, its error) from the enclosing
// function.
#define NUVO_SEARCH_TRY(what, expr)                                              \
  ({                                                                             \
    auto&& nuvo_search_r_ = (expr);                                              \
    if (!nuvo_search_r_)                                                         \
      return ::nuvo_algorithms::search::failure((what), nuvo_search_r_.error()); \
    std::move(nuvo_search_r_).value();                                           \
  })
// The same for a layer result without a value.
#define NUVO_SEARCH_CHECK(what, expr)                                            \
  do {                                                                           \
    auto&& nuvo_search_r_ = (expr);                                              \
    if (!nuvo_search_r_)                                                         \
      return ::nuvo_algorithms::search::failure((what), nuvo_search_r_.error()); \
  } while (0)
// Unwraps a challenge-style Result<T> or returns its error value unchanged.
#define NUVO_SEARCH_TAKE(expr)                                          \
  ({                                                                    \
    auto nuvo_search_r_ = (expr);                                       \
    if (!nuvo_search_r_) return std::move(nuvo_search_r_).take_error(); \
    std::move(nuvo_search_r_).value();                                  \
  })
// Passes an error value (an Error that is set) up unchanged.
#define NUVO_SEARCH_PASS(expr)                                        \
  do {                                                                \
    if (::nuvo::Error nuvo_search_e_ = (expr)) return nuvo_search_e_; \
  } while (0)

// An integer hyperparameter: its key, default, allowed range (inclusive) and
// what it does.
struct IntegerKey {
  std::string_view key;
  std::uint64_t fallback;
  std::uint64_t low;
  std::uint64_t high;
};

// The hyperparameters map of one call. Every key must be one of `known`; a
// value must be a JSON integer (a number with no fraction) within its key's
// range.
class Hyperparameters {
 public:
  Hyperparameters(std::string_view algorithm, const nuvo::HyperParameters* map)
      : algorithm_(algorithm), map_(map) {}

  // The first key that is not in `known`, as an error naming the keys it
  // accepts.
  Error refuse_unknown(std::initializer_list<std::string_view> known) const {
    if (!map_) return Error();
    for (const auto& [key, value] : *map_) {
      if (std::find(known.begin(), known.end(), std::string_view(key)) != known.end()) continue;
      std::string accepted;
      for (std::string_view k : known) accepted += (accepted.empty() ? "" : ", ") + std::string(k);
      return Error::make(std::string(algorithm_) + ": unknown hyperparameter \"" + key +
                         "\" (accepted: " + accepted + ")");
    }
    return Error();
  }

  // The value of `k` (its default when absent), or an error naming the key and
  // its range.
  Result<std::uint64_t> integer(const IntegerKey& k) const {
    if (!map_) return k.fallback;
    const auto it = map_->find(std::string(k.key));
    if (it == map_->end()) return k.fallback;
    const nuvo::Json& v = it->second;
    std::uint64_t value = 0;
    bool integral = false;
    if (v.is_number_unsigned()) {
      value = v.get<std::uint64_t>();
      integral = true;
    } else if (v.is_number_integer()) {
      integral = v.get<std::int64_t>() >= 0;
      value = integral ? static_cast<std::uint64_t>(v.get<std::int64_t>()) : 0;
      if (!integral) return out_of_range(k, v);
    } else if (v.is_number_float()) {
      const double d = v.get<double>();
      if (d >= 0 && d <= 9.0e15 && d == static_cast<double>(static_cast<std::uint64_t>(d))) {
        value = static_cast<std::uint64_t>(d);
        integral = true;
      }
    }
    if (!integral)
      return Error::make(std::string(algorithm_) + ": hyperparameter \"" + std::string(k.key) +
                         "\" must be an integer in " + range_text(k) + ", got " + v.dump());
    if (value < k.low || value > k.high) return out_of_range(k, v);
    return value;
  }

 private:
  static std::string range_text(const IntegerKey& k) {
    return "[" + std::to_string(k.low) + ", " + std::to_string(k.high) + "]";
  }
  Error out_of_range(const IntegerKey& k, const nuvo::Json& v) const {
    return Error::make(std::string(algorithm_) + ": hyperparameter \"" + std::string(k.key) +
                       "\" is " + v.dump() + ", outside its range " + range_text(k));
  }

  std::string_view algorithm_;
  const nuvo::HyperParameters* map_;
};

// The device memory this call may still allocate: the device's free memory and,
// when the context tracks its usage, what is left below its limit (passing the
// limit ends the process), less a reserve for the layer's own small buffers
// (the fuel check's three words per launch) and the allocator's rounding.
inline Result<std::uint64_t> available_device_bytes(
    const ombrix::driver::safe::CudaStream& stream) {
  namespace result = ombrix::driver::result;
  NUVO_SEARCH_CHECK("cannot bind the context", stream.context()->bind_to_thread());
  const auto info = NUVO_SEARCH_TRY("cannot read the device's free memory", result::mem_get_info());
  std::uint64_t free_bytes = info.first;
  const auto& ctx = *stream.context();
  if (ctx.is_memory_tracking()) {
    const std::uint64_t limit = ctx.device_memory_limit(), used = ctx.get_device_memory_usage();
    free_bytes = std::min<std::uint64_t>(free_bytes, used >= limit ? 0 : limit - used);
  }
  constexpr std::uint64_t kReserve = 64 * 1024;
  return free_bytes > kReserve ? (free_bytes - kReserve) / 8 * 7 : 0;
}

// Hands `indexes` (one per query) to the host as the binary solution body.
inline Error submit_answer(const nuvo::SolutionCallback& solution,
                           std::vector<std::uint64_t> indexes) {
  const std::vector<std::uint8_t> body = vs::encode_binary(vs::SolutionData{std::move(indexes)});
  if (Error e = solution.submit(body.data(), body.size()))
    return Error::make("the host refused the solution", std::move(e));
  return Error();
}

// Appends the first `count` answers of a batch, read back from `answer`, to `indexes`.
inline Error append_answers(const char* what, const ombrix::driver::safe::CudaStream& stream,
                            const ombrix::driver::safe::CudaSlice<std::uint64_t>& answer,
                            std::uint32_t count, std::vector<std::uint64_t>& indexes) {
  const std::vector<std::uint64_t> batch = NUVO_SEARCH_TRY(what, stream.memcpy_dtov(answer));
  indexes.insert(indexes.end(), batch.begin(), batch.begin() + count);
  return Error();
}

// Blocks of `threads` threads covering `n` items.
inline std::uint32_t blocks_for(std::uint64_t n, std::uint32_t threads) {
  return static_cast<std::uint32_t>((n + threads - 1) / threads);
}

// Threads per block for `n` independent items: enough blocks to give every
// multiprocessor work (on the simulated device a block is what one host thread
// runs).
inline std::uint32_t threads_for(std::uint64_t n, std::uint32_t multiprocessors) {
  std::uint32_t t = 128;
  while (t > 1 && n / t < multiprocessors) t /= 2;
  return t;
}

// The device's multiprocessor count (at least 1).
inline Result<std::uint32_t> multiprocessors(const ombrix::driver::safe::CudaStream& stream) {
  const int n = NUVO_SEARCH_TRY(
      "cannot read the multiprocessor count",
      stream.context()->attribute(ombrix::driver::sys::CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT));
  return static_cast<std::uint32_t>(n > 0 ? n : 1);
}

// Releases the stream first and then the module when a solver leaves, however
// it leaves (the objects made in between must be gone by then: keep them in a
// function it calls).
struct ReleaseStreamThenModule {
  nuvo::Handle<nuvo::CudaModule>& module;
  nuvo::Handle<nuvo::CudaStream>& stream;
  ~ReleaseStreamThenModule() {
    stream.reset();
    module.reset();
  }
};

// The body of a search algorithm's solve_challenge: runs `run(challenge, solution,
// hyperparameters, module, stream)` (an Error when it fails) and gives up the stream and
// then the module on every path; `run`'s own objects are gone before they are.
template <class Run>
nuvo_result solve(const char* no_challenge, const vs::Challenge* challenge,
                  const nuvo::SolutionCallback& solution,
                  const nuvo::HyperParameters* hyperparameters,
                  nuvo::Handle<nuvo::CudaModule>& module, nuvo::Handle<nuvo::CudaStream>& stream,
                  Run run) {
  ReleaseStreamThenModule release{module, stream};
  if (!challenge) return Error::make(no_challenge).into_result();
  if (Error e = run(*challenge, solution, hyperparameters, *module, stream))
    return std::move(e).into_result();
  return NUVO_OK;
}

}  // namespace nuvo_algorithms::search
