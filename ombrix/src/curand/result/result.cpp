/*
 * Hands arguments to cuRAND's entry points through the forwarding functions and turns the returned
 * status into a result. Creation also returns the new handle, while the setters, the fills and the
 * release report only success or the failing status. Nothing here keeps state: the caller carries
 * the generator handle from creation through seed, offset and stream to the fills, and must
 * release it with destroy_generator.
 */
#include "ombrix/curand/result/result.hpp"

namespace ombrix::curand::result {

namespace fwd = sys::loaded;

std::string CurandError::to_string() const {
  // The lookup yields null for a code it does not list, and the digits stand in: 107 prints as
  // "CurandError(107)".
  const char* name = sys::status_name(status());
  return std::string("CurandError(") + (name ? std::string(name) : std::to_string(status())) + ")";
}

CurandResult<curandGenerator_t> create_generator() {
  return create_generator_kind(sys::CURAND_RNG_PSEUDO_DEFAULT);
}

CurandResult<curandGenerator_t> create_generator_kind(curandRngType_t kind) {
  curandGenerator_t gen = nullptr;
  // The error is wrapped again because the check yields a result without a value, which is a
  // different type from the one returned here.
  if (auto r = check(fwd::curandCreateGenerator(&gen, kind)); !r) return Err{r.error()};
  return gen;
}

CurandResult<void> set_seed(curandGenerator_t gen, std::uint64_t seed) {
  return check(fwd::curandSetPseudoRandomGeneratorSeed(gen, seed));
}

// The offset is an absolute position in the sequence, not a step added to the current one.
CurandResult<void> set_offset(curandGenerator_t gen, std::uint64_t offset) {
  return check(fwd::curandSetGeneratorOffset(gen, offset));
}

CurandResult<void> set_stream(curandGenerator_t gen, cudaStream_t stream) {
  return check(fwd::curandSetStream(gen, stream));
}

// The handle comes in by value, so the caller's copy still holds the old pointer afterwards and
// must not be used again.
CurandResult<void> destroy_generator(curandGenerator_t gen) {
  return check(fwd::curandDestroyGenerator(gen));
}

namespace generate {
CurandResult<void> uniform_f32(curandGenerator_t gen, float* out, std::size_t count) {
  return check(fwd::curandGenerateUniform(gen, out, count));
}
CurandResult<void> uniform_f64(curandGenerator_t gen, double* out, std::size_t count) {
  return check(fwd::curandGenerateUniformDouble(gen, out, count));
}
CurandResult<void> uniform_u32(curandGenerator_t gen, unsigned int* out, std::size_t count) {
  return check(fwd::curandGenerate(gen, out, count));
}
CurandResult<void> uniform_u64(curandGenerator_t gen, unsigned long long* out, std::size_t count) {
  return check(fwd::curandGenerateLongLong(gen, out, count));
}
CurandResult<void> normal_f32(curandGenerator_t gen, float* out, std::size_t count, float mean,
                              float stddev) {
  return check(fwd::curandGenerateNormal(gen, out, count, mean, stddev));
}
CurandResult<void> normal_f64(curandGenerator_t gen, double* out, std::size_t count, double mean,
                              double stddev) {
  return check(fwd::curandGenerateNormalDouble(gen, out, count, mean, stddev));
}
CurandResult<void> log_normal_f32(curandGenerator_t gen, float* out, std::size_t count,
                                  float mean, float stddev) {
  return check(fwd::curandGenerateLogNormal(gen, out, count, mean, stddev));
}
CurandResult<void> log_normal_f64(curandGenerator_t gen, double* out, std::size_t count,
                                  double mean, double stddev) {
  return check(fwd::curandGenerateLogNormalDouble(gen, out, count, mean, stddev));
}
CurandResult<void> poisson_u32(curandGenerator_t gen, unsigned int* out, std::size_t count,
                               double lambda) {
  return check(fwd::curandGeneratePoisson(gen, out, count, lambda));
}
}  // namespace generate

}  // namespace ombrix::curand::result
