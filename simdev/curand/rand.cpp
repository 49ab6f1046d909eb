// The cuRAND stand-in: generators with seed, offset, ordering and stream, and the uniform,
// normal, log-normal, Poisson and integer fills, deterministic for a seed.
//
// Pseudo-random generators are counter based: value i of a fill is a mix of (type, seed,
// offset + i), and every fill advances the offset by the values it produced, so a generator's
// output depends only on its seed and the fills before it. The sequences are our own, not the
// published generators' (XORWOW, Philox, ...): code must not depend on particular values.
// The 32- and 64-bit Sobol generators give the first dimension (the base-2 van der Corput
// sequence in Gray-code order, unscrambled); more dimensions and the scrambled forms are not
// supported (CURAND_STATUS_INTERNAL_ERROR at creation).
//
// Device generators check the output range against the simulated device's allocations and fill
// in order on their stream; host generators fill host memory before returning.
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

#include "driver_api.hpp"
#include "gemm_kernel.hpp"
#include "impl.hpp"

namespace sim::rnd {

namespace {

struct Gen {
  curandRngType_t type = CURAND_RNG_PSEUDO_DEFAULT;
  bool host = false;
  unsigned long long seed = 0;
  unsigned long long offset = 0;
  curandOrdering_t ordering = CURAND_ORDERING_PSEUDO_DEFAULT;
  cudaStream_t stream = nullptr;
  simdrv::CUcontext ctx = nullptr;
};

std::mutex g_mu;
std::set<Gen*>& live() {
  static auto* s = new std::set<Gen*>;
  return *s;
}
Gen* get(curandGenerator_t g) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto* p = reinterpret_cast<Gen*>(g);
  return live().count(p) ? p : nullptr;
}

bool pseudo(curandRngType_t t) {
  return t == CURAND_RNG_PSEUDO_DEFAULT || t == CURAND_RNG_PSEUDO_XORWOW ||
         t == CURAND_RNG_PSEUDO_MRG32K3A || t == CURAND_RNG_PSEUDO_MTGP32 ||
         t == CURAND_RNG_PSEUDO_MT19937 || t == CURAND_RNG_PSEUDO_PHILOX4_32_10;
}
bool sobol32(curandRngType_t t) {
  return t == CURAND_RNG_QUASI_DEFAULT || t == CURAND_RNG_QUASI_SOBOL32;
}
bool sobol64(curandRngType_t t) { return t == CURAND_RNG_QUASI_SOBOL64; }

inline uint64_t mix(uint64_t z) {
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// The value stream of one fill: 64 random bits for counter c (and sub-draw j, for the
// rejection-free Poisson draws that need several uniforms per output).
struct Stream64 {
  uint64_t key;
  uint64_t base;
  uint64_t bits(uint64_t i, uint64_t j = 0) const {
    return mix(key ^ mix(base + i) ^ (j * 0xd1b54a32d192ed03ull));
  }
};

Stream64 stream_of(const Gen& g) {
  return {mix(g.seed ^ mix(static_cast<uint64_t>(g.type) * 0x2545f4914f6cdd1dull)), g.offset};
}

inline uint64_t gray_vdc64(uint64_t n) { return __builtin_bitreverse64(n ^ (n >> 1)); }
inline uint32_t gray_vdc32(uint64_t n) {
  return __builtin_bitreverse32(static_cast<uint32_t>(n ^ (n >> 1)));
}

// Uniform in (0, 1] from 32 or 53 bits, as the library's ranges are documented.
inline float u32_to_float(uint32_t x) { return (static_cast<float>(x) + 1.0f) * 0x1p-32f; }
inline double u64_to_double(uint64_t x) { return (static_cast<double>(x >> 11) + 1.0) * 0x1p-53; }

// Runs `fill(i)` for i in [0, n) where the generator writes: synchronously for host
// generators, in order on the stream for device generators (after checking the range).
template <class T, class F>
curandStatus_t run(Gen* g, T* out, size_t n, F fill) {
  if (n == 0) return CURAND_STATUS_SUCCESS;
  if (!out) return CURAND_STATUS_LAUNCH_FAILURE;
  g->offset += n;
  if (g->host) {
    kern::parallel(n, fill);
    return CURAND_STATUS_SUCCESS;
  }
  if (!kern::in_device(out, {0, static_cast<int64_t>(n)}, sizeof(T))) {
    g->offset -= n;
    return CURAND_STATUS_LAUNCH_FAILURE;
  }
  if (simdrv::ensure_context(g->ctx) != simdrv::CUDA_SUCCESS ||
      simdrv::enqueue(g->stream, [n, fill] { kern::parallel(n, fill); }) != simdrv::CUDA_SUCCESS) {
    g->offset -= n;
    return CURAND_STATUS_LAUNCH_FAILURE;
  }
  return CURAND_STATUS_SUCCESS;
}

curandStatus_t create(curandGenerator_t* out, curandRngType_t type, bool host) {
  if (!out) return CURAND_STATUS_NOT_INITIALIZED;
  if (type == CURAND_RNG_QUASI_SCRAMBLED_SOBOL32 || type == CURAND_RNG_QUASI_SCRAMBLED_SOBOL64)
    return CURAND_STATUS_INTERNAL_ERROR;
  if (!pseudo(type) && !sobol32(type) && !sobol64(type)) return CURAND_STATUS_TYPE_ERROR;
  auto* g = new Gen;
  g->type = type;
  g->host = host;
  g->ordering = pseudo(type) ? CURAND_ORDERING_PSEUDO_DEFAULT : CURAND_ORDERING_QUASI_DEFAULT;
  if (!host) {
    simdrv::CUcontext ctx = nullptr;
    if (simdrv::ensure_context() != simdrv::CUDA_SUCCESS ||
        simdrv::cuCtxGetCurrent(&ctx) != simdrv::CUDA_SUCCESS || !ctx) {
      delete g;
      return CURAND_STATUS_INITIALIZATION_FAILED;
    }
    g->ctx = ctx;
  }
  {
    std::lock_guard<std::mutex> lock(g_mu);
    live().insert(g);
  }
  *out = reinterpret_cast<curandGenerator_t>(g);
  return CURAND_STATUS_SUCCESS;
}

// Box-Muller pairs: outputs 2p and 2p+1 come from the uniforms of pair p.
template <class T>
inline T normal_at(const Stream64& s, uint64_t i, T mean, T stddev) {
  const uint64_t p = i / 2;
  const double u1 = u64_to_double(s.bits(2 * p));  // (0, 1]: the logarithm stays finite
  const double u2 = u64_to_double(s.bits(2 * p + 1));
  const double r = std::sqrt(-2.0 * std::log(u1));
  const double a = 6.283185307179586 * u2;
  const double z = (i % 2 == 0) ? r * std::cos(a) : r * std::sin(a);
  return static_cast<T>(mean + stddev * z);
}

}  // namespace

curandStatus_t curandCreateGenerator(curandGenerator_t* g, curandRngType_t t) {
  return create(g, t, false);
}
curandStatus_t curandCreateGeneratorHost(curandGenerator_t* g, curandRngType_t t) {
  return create(g, t, true);
}

curandStatus_t curandDestroyGenerator(curandGenerator_t h) {
  auto* g = reinterpret_cast<Gen*>(h);
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (live().erase(g) == 0) return CURAND_STATUS_NOT_INITIALIZED;
  }
  delete g;  // queued fills keep their own copies of what they need
  return CURAND_STATUS_SUCCESS;
}

curandStatus_t curandSetPseudoRandomGeneratorSeed(curandGenerator_t h, unsigned long long seed) {
  Gen* g = get(h);
  if (!g) return CURAND_STATUS_NOT_INITIALIZED;
  if (!pseudo(g->type)) return CURAND_STATUS_TYPE_ERROR;
  g->seed = seed;
  g->offset = 0;
  return CURAND_STATUS_SUCCESS;
}

curandStatus_t curandSetGeneratorOffset(curandGenerator_t h, unsigned long long offset) {
  Gen* g = get(h);
  if (!g) return CURAND_STATUS_NOT_INITIALIZED;
  g->offset = offset;
  return CURAND_STATUS_SUCCESS;
}

curandStatus_t curandSetGeneratorOrdering(curandGenerator_t h, curandOrdering_t o) {
  Gen* g = get(h);
  if (!g) return CURAND_STATUS_NOT_INITIALIZED;
  const bool ok = pseudo(g->type)
                      ? (o >= CURAND_ORDERING_PSEUDO_BEST && o <= CURAND_ORDERING_PSEUDO_DYNAMIC)
                      : o == CURAND_ORDERING_QUASI_DEFAULT;
  if (!ok) return CURAND_STATUS_OUT_OF_RANGE;
  g->ordering = o;
  return CURAND_STATUS_SUCCESS;
}

curandStatus_t curandSetQuasiRandomGeneratorDimensions(curandGenerator_t h, unsigned int dims) {
  Gen* g = get(h);
  if (!g) return CURAND_STATUS_NOT_INITIALIZED;
  if (pseudo(g->type)) return CURAND_STATUS_TYPE_ERROR;
  if (dims < 1 || dims > 20000) return CURAND_STATUS_OUT_OF_RANGE;
  return dims == 1 ? CURAND_STATUS_SUCCESS : CURAND_STATUS_INTERNAL_ERROR;
}

curandStatus_t curandSetStream(curandGenerator_t h, cudaStream_t s) {
  Gen* g = get(h);
  if (!g) return CURAND_STATUS_NOT_INITIALIZED;
  g->stream = s;
  return CURAND_STATUS_SUCCESS;
}

curandStatus_t curandGenerateSeeds(curandGenerator_t h) {
  // Counter-based generators have no per-thread state to set up.
  return get(h) ? CURAND_STATUS_SUCCESS : CURAND_STATUS_NOT_INITIALIZED;
}

curandStatus_t curandGenerate(curandGenerator_t h, unsigned int* out, size_t n) {
  Gen* g = get(h);
  if (!g) return CURAND_STATUS_NOT_INITIALIZED;
  if (sobol64(g->type)) return CURAND_STATUS_TYPE_ERROR;
  const Stream64 s = stream_of(*g);
  if (sobol32(g->type)) {
    const uint64_t base = g->offset;
    return run(g, out, n, [=](uint64_t i) { out[i] = gray_vdc32(base + i); });
  }
  return run(g, out, n, [=](uint64_t i) { out[i] = static_cast<unsigned>(s.bits(i) >> 32); });
}

curandStatus_t curandGenerateLongLong(curandGenerator_t h, unsigned long long* out, size_t n) {
  Gen* g = get(h);
  if (!g) return CURAND_STATUS_NOT_INITIALIZED;
  // 64-bit results come only from the 64-bit quasi-random generators.
  if (!sobol64(g->type)) return CURAND_STATUS_TYPE_ERROR;
  const uint64_t base = g->offset;
  return run(g, out, n, [=](uint64_t i) { out[i] = gray_vdc64(base + i); });
}

curandStatus_t curandGenerateUniform(curandGenerator_t h, float* out, size_t n) {
  Gen* g = get(h);
  if (!g) return CURAND_STATUS_NOT_INITIALIZED;
  const Stream64 s = stream_of(*g);
  const bool quasi = !pseudo(g->type);
  const uint64_t base = g->offset;
  return run(g, out, n, [=](uint64_t i) {
    out[i] = u32_to_float(quasi ? static_cast<uint32_t>(gray_vdc64(base + i) >> 32)
                                : static_cast<uint32_t>(s.bits(i) >> 32));
  });
}

curandStatus_t curandGenerateUniformDouble(curandGenerator_t h, double* out, size_t n) {
  Gen* g = get(h);
  if (!g) return CURAND_STATUS_NOT_INITIALIZED;
  const Stream64 s = stream_of(*g);
  const bool quasi = !pseudo(g->type);
  const uint64_t base = g->offset;
  return run(g, out, n,
             [=](uint64_t i) { out[i] = u64_to_double(quasi ? gray_vdc64(base + i) : s.bits(i)); });
}

namespace {
template <class T, bool Log>
curandStatus_t normal(curandGenerator_t h, T* out, size_t n, T mean, T stddev) {
  Gen* g = get(h);
  if (!g) return CURAND_STATUS_NOT_INITIALIZED;
  if (!pseudo(g->type)) return CURAND_STATUS_INTERNAL_ERROR;  // quasi normals: not here
  if (n % 2 != 0) return CURAND_STATUS_LENGTH_NOT_MULTIPLE;
  if (!(stddev > T(0))) return CURAND_STATUS_OUT_OF_RANGE;
  const Stream64 s = stream_of(*g);
  return run(g, out, n, [=](uint64_t i) {
    const T v = normal_at<T>(s, i, mean, stddev);
    out[i] = Log ? static_cast<T>(std::exp(v)) : v;
  });
}
}  // namespace

curandStatus_t curandGenerateNormal(curandGenerator_t h, float* o, size_t n, float m, float s) {
  return normal<float, false>(h, o, n, m, s);
}
curandStatus_t curandGenerateNormalDouble(curandGenerator_t h, double* o, size_t n, double m,
                                          double s) {
  return normal<double, false>(h, o, n, m, s);
}
curandStatus_t curandGenerateLogNormal(curandGenerator_t h, float* o, size_t n, float m, float s) {
  return normal<float, true>(h, o, n, m, s);
}
curandStatus_t curandGenerateLogNormalDouble(curandGenerator_t h, double* o, size_t n, double m,
                                             double s) {
  return normal<double, true>(h, o, n, m, s);
}

curandStatus_t curandGeneratePoisson(curandGenerator_t h, unsigned int* out, size_t n,
                                     double lambda) {
  Gen* g = get(h);
  if (!g) return CURAND_STATUS_NOT_INITIALIZED;
  if (!pseudo(g->type)) return CURAND_STATUS_INTERNAL_ERROR;
  if (!(lambda > 0.0)) return CURAND_STATUS_OUT_OF_RANGE;
  const Stream64 s = stream_of(*g);
  return run(g, out, n, [=](uint64_t i) {
    if (lambda < 64.0) {
      // Multiplication of uniforms until the product drops below e^-lambda.
      const double limit = std::exp(-lambda);
      double p = 1.0;
      unsigned k = 0;
      for (uint64_t j = 0;; ++j) {
        p *= u64_to_double(s.bits(i, j + 1));
        if (p <= limit) break;
        ++k;
      }
      out[i] = k;
    } else {
      // Normal approximation with continuity correction for large means.
      const double u1 = u64_to_double(s.bits(i, 1)), u2 = u64_to_double(s.bits(i, 2));
      const double z = std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
      const double v = std::floor(lambda + std::sqrt(lambda) * z + 0.5);
      out[i] = v < 0.0 ? 0u : static_cast<unsigned>(v);
    }
  });
}

curandStatus_t curandGetVersion(int* v) {
  if (!v) return CURAND_STATUS_OUT_OF_RANGE;
  *v = 10 * 1000 + 3 * 100 + 7;
  return CURAND_STATUS_SUCCESS;
}

curandStatus_t curandGetProperty(libraryPropertyType type, int* v) {
  if (!v) return CURAND_STATUS_OUT_OF_RANGE;
  static constexpr int kParts[] = {10, 3, 7};
  if (type < 0 || type > 2) return CURAND_STATUS_OUT_OF_RANGE;
  *v = kParts[type];
  return CURAND_STATUS_SUCCESS;
}

}  // namespace sim::rnd
