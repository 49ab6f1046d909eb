// cuRAND statuses as results: generator creation, configuration and release, and the
// fills of device memory, each one call of one entry point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "ombrix/curand/sys/sys.hpp"
#include "ombrix/result.hpp"
#include "ombrix/status_error.hpp"

namespace ombrix::curand::result {

using sys::curandGenerator_t;
using sys::curandRngType_t;
using sys::curandStatus_t;

// One failed cuRAND status as an error value. The base takes this class as its own argument and
// supplies the constructors and status(); only the text form is added here.
class CurandError : public StatusError<CurandError, curandStatus_t> {
 public:
  using StatusError::StatusError;
  // "CurandError(CURAND_STATUS_...)"; a code the library never returns shows as its number.
  std::string to_string() const;
};

// With void as T the result carries nothing but success or the error.
template <class T>
using CurandResult = Result<T, CurandError>;

// The one place where a status becomes a result: 0 gives the empty success value, while any other
// code, listed or not, becomes an error that keeps the number unchanged.
inline CurandResult<void> check(curandStatus_t status) {
  if (status == sys::CURAND_STATUS_SUCCESS) return {};
  return Err{CurandError(status)};
}

// A generator of cuRAND's default pseudo-random kind.
CurandResult<curandGenerator_t> create_generator();
// The caller owns the returned handle. The kind is passed on unchecked, so an unsuitable number
// comes back as cuRAND's own error.
CurandResult<curandGenerator_t> create_generator_kind(curandRngType_t kind);
// Applies to pseudo-random kinds; cuRAND answers CURAND_STATUS_TYPE_ERROR for a quasi-random
// generator.
CurandResult<void> set_seed(curandGenerator_t gen, std::uint64_t seed);
CurandResult<void> set_offset(curandGenerator_t gen, std::uint64_t offset);
// Later fills with this generator run on `stream`, so they are ordered with its other work.
CurandResult<void> set_stream(curandGenerator_t gen, cudaStream_t stream);
CurandResult<void> destroy_generator(curandGenerator_t gen);

// Fills of `count` values at device address `out`.
namespace generate {
// The count is in elements, not bytes: 1000 floats need 4000 bytes at `out`, and the double form
// needs 8000.
CurandResult<void> uniform_f32(curandGenerator_t gen, float* out, std::size_t count);
CurandResult<void> uniform_f64(curandGenerator_t gen, double* out, std::size_t count);
CurandResult<void> uniform_u32(curandGenerator_t gen, unsigned int* out, std::size_t count);
// cuRAND serves this from its 64-bit Sobol kinds; other generators get CURAND_STATUS_TYPE_ERROR.
CurandResult<void> uniform_u64(curandGenerator_t gen, unsigned long long* out, std::size_t count);
CurandResult<void> normal_f32(curandGenerator_t gen, float* out, std::size_t count, float mean,
                              float stddev);
CurandResult<void> normal_f64(curandGenerator_t gen, double* out, std::size_t count, double mean,
                              double stddev);
// Mean and stddev describe the normal distribution under the logarithm, not the values written:
// with 0 and 1 the median is 1 and the average about 1.65.
CurandResult<void> log_normal_f32(curandGenerator_t gen, float* out, std::size_t count,
                                  float mean, float stddev);
CurandResult<void> log_normal_f64(curandGenerator_t gen, double* out, std::size_t count,
                                  double mean, double stddev);
// The rate is a double although the values written are unsigned integers.
CurandResult<void> poisson_u32(curandGenerator_t gen, unsigned int* out, std::size_t count,
                               double lambda);
}  // namespace generate
using generate::poisson_u32;

// The fill interfaces: one `fill` per element type, chosen by the type of `out`.
template <class T>
struct UniformFill;
// A specialisation turns the element type into the matching entry point at compile time, so a type
// without one fails to compile instead of being converted.
template <>
struct UniformFill<float> {
  static CurandResult<void> fill(curandGenerator_t g, float* out, std::size_t n) {
    return generate::uniform_f32(g, out, n);
  }
};
template <>
struct UniformFill<double> {
  static CurandResult<void> fill(curandGenerator_t g, double* out, std::size_t n) {
    return generate::uniform_f64(g, out, n);
  }
};
template <>
struct UniformFill<unsigned int> {
  static CurandResult<void> fill(curandGenerator_t g, unsigned int* out, std::size_t n) {
    return generate::uniform_u32(g, out, n);
  }
};
// On 64-bit Linux std::uint64_t is usually unsigned long, a distinct type that does not select
// this specialisation even though the width is equal.
template <>
struct UniformFill<unsigned long long> {
  static CurandResult<void> fill(curandGenerator_t g, unsigned long long* out, std::size_t n) {
    return generate::uniform_u64(g, out, n);
  }
};

// Only float and double are specialised below. Mean and stddev have the element type too, so a
// float fill takes float parameters.
template <class T>
struct NormalFill;
template <>
struct NormalFill<float> {
  static CurandResult<void> fill(curandGenerator_t g, float* out, std::size_t n, float mean,
                                 float stddev) {
    return generate::normal_f32(g, out, n, mean, stddev);
  }
};
template <>
struct NormalFill<double> {
  static CurandResult<void> fill(curandGenerator_t g, double* out, std::size_t n, double mean,
                                 double stddev) {
    return generate::normal_f64(g, out, n, mean, stddev);
  }
};

// Has the same signature as NormalFill, so the two differ only in the distribution chosen.
template <class T>
struct LogNormalFill;
template <>
struct LogNormalFill<float> {
  static CurandResult<void> fill(curandGenerator_t g, float* out, std::size_t n, float mean,
                                 float stddev) {
    return generate::log_normal_f32(g, out, n, mean, stddev);
  }
};
template <>
struct LogNormalFill<double> {
  static CurandResult<void> fill(curandGenerator_t g, double* out, std::size_t n, double mean,
                                 double stddev) {
    return generate::log_normal_f64(g, out, n, mean, stddev);
  }
};

}  // namespace ombrix::curand::result
