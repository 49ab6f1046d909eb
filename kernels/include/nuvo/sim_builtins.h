// Simulated-device modules: CUDA's device built-ins as host C++ (barriers, warp operations,
// atomics, vector types, intrinsics). Included by nuvo/kernel.h; semantics follow the CUDA
// programming guide, differences are noted where they are.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "nuvo/sim_block.h"

namespace nuvo::sim {
// Maps device-side calls onto host C++, so kernel source can compile and run as ordinary
// functions. Block barriers and warp operations funnel into `block::barrier` and `block::warp_op`,
// which carry votes, values and results in one 64-bit word; the wrappers here only pack the inputs
// and unpack the halves. Atomics work directly on the caller's plain memory through
// `std::atomic_ref`, and arithmetic intrinsics are pure functions of their arguments. Names
// without a host counterpart become templates that assert on `unsupported_v`, which is false for
// any argument list yet depends on it, so the error waits until a call is instantiated.
template <class... T>
inline constexpr bool unsupported_v = false;
}  // namespace nuvo::sim

// ---- block barriers ----
inline void __syncthreads() { nuvo::sim::block::barrier(1); }
// The barrier gives the threads that voted true (low half) and those that took part, that is
// had not finished (high half).
inline int __syncthreads_count(int predicate) {
  // The mask keeps the vote count and drops the participant count held in the upper 32 bits.
  return static_cast<int>(nuvo::sim::block::barrier(predicate) & 0xffffffffu);
}
// Comparing votes with participants, not with the block size, lets finished threads drop out: with
// 5 threads left, 5 votes give 1 and 4 votes give 0.
inline int __syncthreads_and(int predicate) {
  uint64_t r = nuvo::sim::block::barrier(predicate);
  // Both counts come from the one returned word, so they describe the same barrier round. A second
  // barrier call to fetch the other count would be another meeting point.
  return (r & 0xffffffffu) == (r >> 32) ? 1 : 0;
}
// One true vote is enough, so the participant count in the high half is not needed.
inline int __syncthreads_or(int predicate) {
  return (nuvo::sim::block::barrier(predicate) & 0xffffffffu) != 0 ? 1 : 0;
}

// ---- warp operations (lanes in thread-index order, 32 per warp) ----
namespace nuvo::sim {
// Packs a value into the 64-bit word that `warp_op` carries; `from_bits` with the same T undoes
// it.
template <class T>
inline uint64_t to_bits(T v) {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8,
                "warp shuffles move values of at most 8 bytes");
  // Types shorter than 8 bytes leave the rest of the word untouched by the copy, so it must start
  // at zero. Otherwise equal values could carry different leftover bytes and fail to match.
  uint64_t b = 0;
  std::memcpy(&b, &v, sizeof(T));
  return b;
}
// T must be the type that was packed: only its first `sizeof(T)` bytes are read back, and the
// object is default-initialized before they are copied in.
template <class T>
inline T from_bits(uint64_t b) {
  T v;
  std::memcpy(&v, &b, sizeof(T));
  return v;
}
}  // namespace nuvo::sim

// Carries no value, so the two data arguments are zero and the result is dropped; only the meeting
// of the lanes in `mask` matters.
inline void __syncwarp(unsigned mask = 0xffffffffu) {
  nuvo::sim::block::warp_op(nuvo::sim::block::kSyncWarp, mask, 0, 0, 32);
}
// The value travels as raw bits and comes back as T, so floats and small structs are moved without
// conversion. The source lane goes in the argument slot that the other shuffles use for a delta or
// lane mask.
template <class T>
inline T __shfl_sync(unsigned mask, T var, int src_lane, int width = warpSize) {
  return nuvo::sim::from_bits<T>(nuvo::sim::block::warp_op(
      nuvo::sim::block::kShflIdx, mask, nuvo::sim::to_bits(var), src_lane, width));
}
// The operation code carries the direction, so `delta` stays an unsigned distance and is cast only
// to fit the shared int argument.
template <class T>
inline T __shfl_up_sync(unsigned mask, T var, unsigned delta, int width = warpSize) {
  return nuvo::sim::from_bits<T>(nuvo::sim::block::warp_op(
      nuvo::sim::block::kShflUp, mask, nuvo::sim::to_bits(var), static_cast<int>(delta), width));
}
template <class T>
inline T __shfl_down_sync(unsigned mask, T var, unsigned delta, int width = warpSize) {
  return nuvo::sim::from_bits<T>(nuvo::sim::block::warp_op(
      nuvo::sim::block::kShflDown, mask, nuvo::sim::to_bits(var), static_cast<int>(delta),
      width));
}
// `lane_mask` is combined with the lane number, so a value of 1 pairs lanes 0 and 1, 2 and 3, and
// so on.
template <class T>
inline T __shfl_xor_sync(unsigned mask, T var, int lane_mask, int width = warpSize) {
  return nuvo::sim::from_bits<T>(nuvo::sim::block::warp_op(
      nuvo::sim::block::kShflXor, mask, nuvo::sim::to_bits(var), lane_mask, width));
}
// The predicate is reduced to 0 or 1 first, so 2 or -1 votes the same as 1. The result has one bit
// per lane, which is why the width is fixed at 32.
inline unsigned __ballot_sync(unsigned mask, int predicate) {
  return static_cast<unsigned>(
      nuvo::sim::block::warp_op(nuvo::sim::block::kBallot, mask, predicate != 0, 0, 32));
}
// Needs just one warp operation, since a nonzero ballot already proves a true vote.
inline int __any_sync(unsigned mask, int predicate) {
  return __ballot_sync(mask, predicate) != 0;
}
// Runs two warp operations in a fixed order, so the lanes taking part must go through both
// together.
inline int __all_sync(unsigned mask, int predicate) {
  // All taking part voted true: the ballot equals the lanes that took part, which the match
  // operation reports.
  unsigned votes = __ballot_sync(mask, predicate);
  // Each lane offers the same value, 0, so the match result is simply the set of lanes present.
  // Comparing with `mask` instead would count a lane that is named there but absent as a false
  // vote.
  uint64_t same = nuvo::sim::block::warp_op(nuvo::sim::block::kMatchAny, mask, 0, 0, 32);
  return votes == static_cast<unsigned>(same);
}
// True when the votes agree either way. With lanes 0 to 3 present, `part` is 0xf: votes of 0xf or
// 0 give 1, while 0x5 gives 0.
inline int __uni_sync(unsigned mask, int predicate) {
  unsigned votes = __ballot_sync(mask, predicate);
  uint64_t part = nuvo::sim::block::warp_op(nuvo::sim::block::kMatchAny, mask, 0, 0, 32);
  return votes == 0 || votes == static_cast<unsigned>(part);
}
// Lanes are compared by bit pattern, not with T's own equality, so 0.0f and -0.0f count as
// different values.
template <class T>
inline unsigned __match_any_sync(unsigned mask, T value) {
  return static_cast<unsigned>(nuvo::sim::block::warp_op(nuvo::sim::block::kMatchAny, mask,
                                                         nuvo::sim::to_bits(value), 0, 32));
}
// One word brings back both answers: the high half goes to `*pred` and the low half is the
// returned lane mask. `pred` is written on each call, so it must point to writable storage.
template <class T>
inline unsigned __match_all_sync(unsigned mask, T value, int* pred) {
  uint64_t r = nuvo::sim::block::warp_op(nuvo::sim::block::kMatchAll, mask,
                                         nuvo::sim::to_bits(value), 0, 32);
  *pred = static_cast<int>(r >> 32);
  return static_cast<unsigned>(r);
}
// The result is cut to 32 bits, so a sum past the unsigned range wraps.
inline unsigned __reduce_add_sync(unsigned mask, unsigned v) {
  return static_cast<unsigned>(
      nuvo::sim::block::warp_op(nuvo::sim::block::kReduceAddU, mask, v, 0, 32));
}
// Reuses the unsigned sum because two's complement addition gives the same low 32 bits: -1 and 3
// add as 0xffffffff + 3, which wraps to 2.
inline int __reduce_add_sync(unsigned mask, int v) {
  return static_cast<int>(__reduce_add_sync(mask, static_cast<unsigned>(v)));
}
inline unsigned __reduce_min_sync(unsigned mask, unsigned v) {
  return static_cast<unsigned>(
      nuvo::sim::block::warp_op(nuvo::sim::block::kReduceMinU, mask, v, 0, 32));
}
// Needs its own operation code, as order depends on sign: -1 is 0xffffffff, the smallest here but
// the largest as unsigned. The cast to `uint32_t` keeps the sign from spreading into the upper
// half of the 64-bit word.
inline int __reduce_min_sync(unsigned mask, int v) {
  return static_cast<int>(nuvo::sim::block::warp_op(nuvo::sim::block::kReduceMinS, mask,
                                                    static_cast<uint32_t>(v), 0, 32));
}
inline unsigned __reduce_max_sync(unsigned mask, unsigned v) {
  return static_cast<unsigned>(
      nuvo::sim::block::warp_op(nuvo::sim::block::kReduceMaxU, mask, v, 0, 32));
}
// Packs like the signed minimum: the 32 bits go in zero-extended, and the operation code says to
// compare them as signed.
inline int __reduce_max_sync(unsigned mask, int v) {
  return static_cast<int>(nuvo::sim::block::warp_op(nuvo::sim::block::kReduceMaxS, mask,
                                                    static_cast<uint32_t>(v), 0, 32));
}
// The bitwise reductions need no signed twin, since sign has no effect on the resulting bits.
inline unsigned __reduce_and_sync(unsigned mask, unsigned v) {
  return static_cast<unsigned>(
      nuvo::sim::block::warp_op(nuvo::sim::block::kReduceAnd, mask, v, 0, 32));
}
inline unsigned __reduce_or_sync(unsigned mask, unsigned v) {
  return static_cast<unsigned>(
      nuvo::sim::block::warp_op(nuvo::sim::block::kReduceOr, mask, v, 0, 32));
}
inline unsigned __reduce_xor_sync(unsigned mask, unsigned v) {
  return static_cast<unsigned>(
      nuvo::sim::block::warp_op(nuvo::sim::block::kReduceXor, mask, v, 0, 32));
}
// The lanes of the caller's warp that reach this same place together. Each use is its own
// place (the address of a static in a lambda unique to the expansion).
#define __activemask()                                    \
  (::nuvo::sim::block::activemask([]() -> const void* {   \
    static const char nuvo_sim_site = 0;                  \
    return &nuvo_sim_site;                                \
  }()))

// ---- atomics (return the old value, as on the GPU; host atomics, sequentially consistent,
// on shared and global memory alike) ----
namespace nuvo::sim {
// Signed overflow wraps here instead of being undefined, as `std::atomic_ref` arithmetic is two's
// complement. `*p` must meet the alignment `atomic_ref` requires and must not be accessed
// non-atomically at the same time.
template <class T>
inline T atomic_fetch_add(T* p, T v) {
  return std::atomic_ref<T>(*p).fetch_add(v);
}
// Builds a read-modify-write from any function of the old value. `op` can run several times for
// one update, so it must have no side effects.
template <class T, class Op>
inline T atomic_update(T* p, Op op) {
  std::atomic_ref<T> a(*p);
  T old = a.load();
  // A failed exchange loads the current value into `old`, so the next pass computes from fresh
  // data and no other thread's update is lost. The comparison is on bits, so a stored NaN still
  // matches itself and the loop can end.
  while (!a.compare_exchange_weak(old, op(old))) {
  }
  return old;
}
}  // namespace nuvo::sim

inline int atomicAdd(int* p, int v) { return nuvo::sim::atomic_fetch_add(p, v); }
inline unsigned int atomicAdd(unsigned int* p, unsigned int v) {
  return nuvo::sim::atomic_fetch_add(p, v);
}
inline unsigned long long atomicAdd(unsigned long long* p, unsigned long long v) {
  return nuvo::sim::atomic_fetch_add(p, v);
}
// Goes through the exchange loop, so concurrent sums are not lost, but their order is not fixed
// and rounding can make totals differ between runs.
inline float atomicAdd(float* p, float v) {
  return nuvo::sim::atomic_update(p, [v](float o) { return o + v; });
}
inline double atomicAdd(double* p, double v) {
  return nuvo::sim::atomic_update(p, [v](double o) { return o + v; });
}
inline int atomicSub(int* p, int v) { return std::atomic_ref<int>(*p).fetch_sub(v); }
inline unsigned int atomicSub(unsigned int* p, unsigned int v) {
  return std::atomic_ref<unsigned int>(*p).fetch_sub(v);
}
// T is deduced from both arguments, so they must agree exactly: an `unsigned*` with the literal 1
// does not compile, while 1u does.
template <class T>
inline T atomicExch(T* p, T v) {
  return std::atomic_ref<T>(*p).exchange(v);
}
template <class T>
inline T atomicCAS(T* p, T expected, T desired) {
  // On failure the call overwrites `expected` with the value found; on success it already equals
  // the old value. The strong form matters: a spurious failure of the weak one would return the
  // expected value, and the caller would believe the swap took place.
  std::atomic_ref<T>(*p).compare_exchange_strong(expected, desired);
  return expected;  // the old value whether or not it matched
}
// Stores only when `v` is smaller, so a call that cannot lower the value writes nothing.
template <class T>
inline T atomicMin(T* p, T v) {
  static_assert(std::is_integral_v<T>, "atomicMin takes integers");
  std::atomic_ref<T> a(*p);
  T old = a.load();
  // The test is repeated after each failed exchange. With 7 stored and `v` 5, if another thread
  // writes 4 first, `old` becomes 4, 5 < 4 is false, and the loop ends returning 4 without a
  // store.
  while (v < old && !a.compare_exchange_weak(old, v)) {
  }
  return old;
}
// Mirror of `atomicMin`: the loop gives up as soon as the stored value is at least `v`.
template <class T>
inline T atomicMax(T* p, T v) {
  static_assert(std::is_integral_v<T>, "atomicMax takes integers");
  std::atomic_ref<T> a(*p);
  T old = a.load();
  while (v > old && !a.compare_exchange_weak(old, v)) {
  }
  return old;
}
template <class T>
inline T atomicAnd(T* p, T v) {
  static_assert(std::is_integral_v<T>, "atomicAnd takes integers");
  return std::atomic_ref<T>(*p).fetch_and(v);
}
template <class T>
inline T atomicOr(T* p, T v) {
  static_assert(std::is_integral_v<T>, "atomicOr takes integers");
  return std::atomic_ref<T>(*p).fetch_or(v);
}
template <class T>
inline T atomicXor(T* p, T v) {
  static_assert(std::is_integral_v<T>, "atomicXor takes integers");
  return std::atomic_ref<T>(*p).fetch_xor(v);
}
// ((old >= limit) ? 0 : old + 1) and ((old == 0 || old > limit) ? limit : old - 1)
inline unsigned int atomicInc(unsigned int* p, unsigned int limit) {
  return nuvo::sim::atomic_update(p, [limit](unsigned o) { return o >= limit ? 0u : o + 1; });
}
// Counts down and reloads: with `limit` 3, 3 becomes 2, 0 becomes 3, and an out-of-range 5 also
// becomes 3.
inline unsigned int atomicDec(unsigned int* p, unsigned int limit) {
  return nuvo::sim::atomic_update(
      p, [limit](unsigned o) { return (o == 0 || o > limit) ? limit : o - 1; });
}
// The scoped forms: every scope is the whole host here.
#define NUVO_SIM_SCOPED_ATOMIC(name)                        \
  template <class... A>                                     \
  inline auto name##_block(A... a) { return name(a...); }   \
  template <class... A>                                     \
  inline auto name##_system(A... a) { return name(a...); }
// Each wrapper forwards its arguments by value, and the overload is chosen inside by the plain
// name. The base functions must therefore be declared above this point.
NUVO_SIM_SCOPED_ATOMIC(atomicAdd)
NUVO_SIM_SCOPED_ATOMIC(atomicSub)
NUVO_SIM_SCOPED_ATOMIC(atomicExch)
NUVO_SIM_SCOPED_ATOMIC(atomicCAS)
NUVO_SIM_SCOPED_ATOMIC(atomicMin)
NUVO_SIM_SCOPED_ATOMIC(atomicMax)
NUVO_SIM_SCOPED_ATOMIC(atomicAnd)
NUVO_SIM_SCOPED_ATOMIC(atomicOr)
NUVO_SIM_SCOPED_ATOMIC(atomicXor)
NUVO_SIM_SCOPED_ATOMIC(atomicInc)
NUVO_SIM_SCOPED_ATOMIC(atomicDec)
#undef NUVO_SIM_SCOPED_ATOMIC

inline void __threadfence() { std::atomic_thread_fence(std::memory_order_seq_cst); }
// Same full fence as the unscoped form: it orders the calling thread's memory accesses but does
// not wait for other threads, unlike a barrier.
inline void __threadfence_block() { std::atomic_thread_fence(std::memory_order_seq_cst); }
inline void __threadfence_system() { std::atomic_thread_fence(std::memory_order_seq_cst); }

// ---- vector types (sizes and alignments as CUDA's) ----
#define NUVO_SIM_VEC1(T, name, al)   \
  struct alignas(al) name {          \
    T x;                             \
  };                                 \
  inline name make_##name(T x) { return name{x}; }
#define NUVO_SIM_VEC2(T, name, al)   \
  struct alignas(al) name {          \
    T x, y;                          \
  };                                 \
  inline name make_##name(T x, T y) { return name{x, y}; }
// Has no alignment argument, so three-element types keep their element's alignment: `float3` is 12
// bytes aligned to 4, while `float4` is 16 bytes aligned to 16. Arrays and struct layouts depend
// on this.
#define NUVO_SIM_VEC3(T, name)       \
  struct name {                      \
    T x, y, z;                       \
  };                                 \
  inline name make_##name(T x, T y, T z) { return name{x, y, z}; }
#define NUVO_SIM_VEC4(T, name, al)   \
  struct alignas(al) name {          \
    T x, y, z, w;                    \
  };                                 \
  inline name make_##name(T x, T y, T z, T w) { return name{x, y, z, w}; }

// The last argument is the alignment in bytes and must not be below the element's own. `uint3`
// gets only its maker in this list, because the struct already comes from the included header;
// defining it again would be a redefinition.
NUVO_SIM_VEC1(signed char, char1, 1)
NUVO_SIM_VEC2(signed char, char2, 2)
NUVO_SIM_VEC3(signed char, char3)
NUVO_SIM_VEC4(signed char, char4, 4)
NUVO_SIM_VEC1(unsigned char, uchar1, 1)
NUVO_SIM_VEC2(unsigned char, uchar2, 2)
NUVO_SIM_VEC3(unsigned char, uchar3)
NUVO_SIM_VEC4(unsigned char, uchar4, 4)
NUVO_SIM_VEC1(short, short1, 2)
NUVO_SIM_VEC2(short, short2, 4)
NUVO_SIM_VEC3(short, short3)
NUVO_SIM_VEC4(short, short4, 8)
NUVO_SIM_VEC1(unsigned short, ushort1, 2)
NUVO_SIM_VEC2(unsigned short, ushort2, 4)
NUVO_SIM_VEC3(unsigned short, ushort3)
NUVO_SIM_VEC4(unsigned short, ushort4, 8)
NUVO_SIM_VEC1(int, int1, 4)
NUVO_SIM_VEC2(int, int2, 8)
NUVO_SIM_VEC3(int, int3)
NUVO_SIM_VEC4(int, int4, 16)
NUVO_SIM_VEC1(unsigned int, uint1, 4)
NUVO_SIM_VEC2(unsigned int, uint2, 8)
NUVO_SIM_VEC4(unsigned int, uint4, 16)
inline uint3 make_uint3(unsigned x, unsigned y, unsigned z) { return uint3{x, y, z}; }
NUVO_SIM_VEC1(long long, longlong1, 8)
NUVO_SIM_VEC2(long long, longlong2, 16)
NUVO_SIM_VEC1(unsigned long long, ulonglong1, 8)
NUVO_SIM_VEC2(unsigned long long, ulonglong2, 16)
NUVO_SIM_VEC1(float, float1, 4)
NUVO_SIM_VEC2(float, float2, 8)
NUVO_SIM_VEC3(float, float3)
NUVO_SIM_VEC4(float, float4, 16)
NUVO_SIM_VEC1(double, double1, 8)
NUVO_SIM_VEC2(double, double2, 16)
#undef NUVO_SIM_VEC1
#undef NUVO_SIM_VEC2
#undef NUVO_SIM_VEC3
#undef NUVO_SIM_VEC4

// ---- intrinsics and device functions ----
template <class T>
inline T __ldg(const T* p) {
  return *p;
}
// The cache hint has no effect on the host: this is an ordinary load, neither atomic nor ordered
// against other threads.
template <class T>
inline T __ldcg(const T* p) {
  return *p;
}
template <class T>
inline T __ldcs(const T* p) {
  return *p;
}
template <class T>
inline void __stcg(T* p, T v) {
  *p = v;
}
// An ordinary store too; use the atomics or a barrier when another thread reads the location.
template <class T>
inline void __stcs(T* p, T v) {
  *p = v;
}

// Both arguments must share a type: a call mixing int and unsigned is ambiguous between these
// overloads and does not compile, so no silent sign conversion happens.
inline int min(int a, int b) { return a < b ? a : b; }
inline unsigned int min(unsigned int a, unsigned int b) { return a < b ? a : b; }
// `long` and `long long` are distinct types even where both have 64 bits, so each needs its own
// overload.
inline long min(long a, long b) { return a < b ? a : b; }
inline unsigned long min(unsigned long a, unsigned long b) { return a < b ? a : b; }
inline long long min(long long a, long long b) { return a < b ? a : b; }
inline unsigned long long min(unsigned long long a, unsigned long long b) {
  return a < b ? a : b;
}
// `fmin` ignores a single NaN, so min(NaN, 2) is 2 in either argument order. The `a < b ? a : b`
// form would return whichever argument came second.
inline float min(float a, float b) { return std::fmin(a, b); }
inline double min(double a, double b) { return std::fmin(a, b); }
inline int max(int a, int b) { return a > b ? a : b; }
inline unsigned int max(unsigned int a, unsigned int b) { return a > b ? a : b; }
inline long max(long a, long b) { return a > b ? a : b; }
inline unsigned long max(unsigned long a, unsigned long b) { return a > b ? a : b; }
inline long long max(long long a, long long b) { return a > b ? a : b; }
inline unsigned long long max(unsigned long long a, unsigned long long b) {
  return a > b ? a : b;
}
// As with the float `min`, one NaN argument yields the other number.
inline float max(float a, float b) { return std::fmax(a, b); }
inline double max(double a, double b) { return std::fmax(a, b); }

// Rounds twice, once in the root and once in the division. An input of 4 gives 0.5, and +0 gives
// infinity.
inline float rsqrtf(float x) { return 1.0f / std::sqrt(x); }
inline double rsqrt(double x) { return 1.0 / std::sqrt(x); }
// The product is not rounded before the addition; writing `a * b + c` instead could round twice
// and change the last bit.
inline float __fmaf_rn(float a, float b, float c) { return std::fma(a, b, c); }
inline double __fma_rn(double a, double b, double c) { return std::fma(a, b, c); }
// The `_rn` arithmetic relies on the host's rounding mode being round-to-nearest, its default;
// nothing here sets it.
inline float __fadd_rn(float a, float b) { return a + b; }
inline float __fsub_rn(float a, float b) { return a - b; }
inline float __fmul_rn(float a, float b) { return a * b; }
inline float __fdiv_rn(float a, float b) { return a / b; }
inline float __fdividef(float a, float b) { return a / b; }
inline float __frcp_rn(float a) { return 1.0f / a; }
inline float __fsqrt_rn(float a) { return std::sqrt(a); }
inline double __dadd_rn(double a, double b) { return a + b; }
inline double __dmul_rn(double a, double b) { return a * b; }
// The fast approximations on a GPU are replaced by the host math library from here to `__sincosf`,
// so the last digits can differ from device results.
inline float __expf(float x) { return std::exp(x); }
inline float __exp10f(float x) { return std::pow(10.0f, x); }
inline float __logf(float x) { return std::log(x); }
inline float __log2f(float x) { return std::log2(x); }
inline float __log10f(float x) { return std::log10(x); }
inline float __sinf(float x) { return std::sin(x); }
inline float __cosf(float x) { return std::cos(x); }
inline float __tanf(float x) { return std::tan(x); }
inline float __powf(float x, float y) { return std::pow(x, y); }
inline void __sincosf(float x, float* s, float* c) {
  *s = std::sin(x);
  *c = std::cos(x);
}
inline float __saturatef(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

// Copies the bits, not the value: 1.0f gives 0x3f800000. `memcpy` avoids the aliasing violation of
// a pointer cast.
inline unsigned int __float_as_uint(float x) {
  unsigned int u;
  std::memcpy(&u, &x, 4);
  return u;
}
// The float's sign bit becomes the int's sign bit, so -0.0f gives the most negative int.
inline int __float_as_int(float x) {
  int u;
  std::memcpy(&u, &x, 4);
  return u;
}
inline float __uint_as_float(unsigned int u) {
  float x;
  std::memcpy(&x, &u, 4);
  return x;
}
inline float __int_as_float(int u) {
  float x;
  std::memcpy(&x, &u, 4);
  return x;
}
// The 64-bit counterpart: 1.0 gives 0x3ff0000000000000.
inline long long __double_as_longlong(double x) {
  long long u;
  std::memcpy(&u, &x, 8);
  return u;
}
inline double __longlong_as_double(long long u) {
  double x;
  std::memcpy(&x, &u, 8);
  return x;
}
// In the default rounding mode ties go to the even neighbor: 2.5 gives 2 and 3.5 gives 4. The
// rounded value must fit in an int, since the cast is otherwise undefined; the same holds for the
// other conversions to integers below.
inline int __float2int_rn(float x) { return static_cast<int>(std::nearbyint(x)); }
inline int __float2int_rz(float x) { return static_cast<int>(x); }
// Differs from truncation only for negative fractions: -2.5 gives -3 here and -2 with
// `__float2int_rz`.
inline int __float2int_rd(float x) { return static_cast<int>(std::floor(x)); }
inline int __float2int_ru(float x) { return static_cast<int>(std::ceil(x)); }
inline unsigned __float2uint_rn(float x) { return static_cast<unsigned>(std::nearbyint(x)); }
inline unsigned __float2uint_rz(float x) { return static_cast<unsigned>(x); }
// Magnitudes above 2^24 may not be exact in a float: 16777217 becomes 16777216.
inline float __int2float_rn(int x) { return static_cast<float>(x); }
inline float __uint2float_rn(unsigned x) { return static_cast<float>(x); }

// The builtin is undefined for zero, hence the separate case. An input of 1 gives 31, and a
// negative one gives 0 as its top bit is set.
inline int __clz(int x) { return x == 0 ? 32 : __builtin_clz(static_cast<unsigned>(x)); }
inline int __clzll(long long x) {
  return x == 0 ? 64 : __builtin_clzll(static_cast<unsigned long long>(x));
}
inline int __popc(unsigned int x) { return __builtin_popcount(x); }
inline int __popcll(unsigned long long x) { return __builtin_popcountll(x); }
// Positions count from 1, leaving 0 to mean that no bit is set: 8 gives 4.
inline int __ffs(int x) { return __builtin_ffs(x); }
inline int __ffsll(long long x) { return __builtin_ffsll(x); }
// Mirrors bit positions, so 1 becomes 0x80000000. The builtin is Clang's, which ties this header
// to a compiler that has it.
inline unsigned int __brev(unsigned int x) { return __builtin_bitreverse32(x); }
inline unsigned long long __brevll(unsigned long long x) { return __builtin_bitreverse64(x); }
// One operand is widened before multiplying; otherwise the upper half would be lost. 0x80000000
// times 4 is 2^33, so the result is 2.
inline unsigned int __umulhi(unsigned int a, unsigned int b) {
  return static_cast<unsigned int>((uint64_t{a} * b) >> 32);
}
// Sign extension makes the high half differ from the unsigned version: -1 times 1 gives -1 here,
// while `__umulhi` on the same bits gives 0.
inline int __mulhi(int a, int b) {
  return static_cast<int>((static_cast<int64_t>(a) * b) >> 32);
}
// The full product needs 128 bits, so this depends on the compiler's `__int128` extension.
inline unsigned long long __umul64hi(unsigned long long a, unsigned long long b) {
  return static_cast<unsigned long long>((static_cast<unsigned __int128>(a) * b) >> 64);
}
inline long long __mul64hi(long long a, long long b) {
  return static_cast<long long>((static_cast<__int128>(a) * b) >> 64);
}
// Builds each result byte from one of eight source bytes: `x` supplies numbers 0 to 3 and `y` 4 to
// 7.
inline unsigned int __byte_perm(unsigned int x, unsigned int y, unsigned int s) {
  uint64_t v = (uint64_t{y} << 32) | x;
  unsigned int r = 0;
  // Nibble i of `s` selects result byte i, and its top bit is ignored by the `& 7`. With x
  // 0x33221100, y 0x77665544 and s 0x7410, bytes 0, 1, 4 and 7 are picked, giving 0x77441100.
  for (int i = 0; i < 4; ++i) r |= static_cast<unsigned>((v >> (((s >> (4 * i)) & 7) * 8)) & 0xff) << (8 * i);
  return r;
}
// Returns the high word of hi:lo after the shift. With hi 1, lo 0x80000000 and shift 4 the result
// is 0x18; passing the same word twice rotates it left.
inline unsigned int __funnelshift_l(unsigned int lo, unsigned int hi, unsigned int shift) {
  uint64_t v = (uint64_t{hi} << 32) | lo;
  // The shift wraps at 32, so a shift of 32 acts like 0 and returns `hi`.
  return static_cast<unsigned int>((v << (shift & 31)) >> 32);
}
// Keeps the low word instead, so a shift of 0 returns `lo`, and equal words rotate right.
inline unsigned int __funnelshift_r(unsigned int lo, unsigned int hi, unsigned int shift) {
  uint64_t v = (uint64_t{hi} << 32) | lo;
  return static_cast<unsigned int>(v >> (shift & 31));
}
// Shifting up and back down sign-extends the low 24 bits, so the top byte is ignored: 0x01000002
// counts as 2 and 0x00ffffff as -1.
inline int __mul24(int a, int b) { return (a << 8 >> 8) * (b << 8 >> 8); }
inline unsigned int __umul24(unsigned int a, unsigned int b) {
  return (a & 0xffffffu) * (b & 0xffffffu);
}
// Adds the distance between `a` and `b` to a running total: -3, 4 and a total of 10 give 17.
inline unsigned int __sad(int a, int b, unsigned int c) {
  return c + static_cast<unsigned>(a > b ? a - b : b - a);
}
// Subtracts the smaller from the larger, since an unsigned difference taken the other way would
// wrap: 3, 10 and a total of 5 give 12.
inline unsigned int __usad(unsigned a, unsigned b, unsigned c) {
  return c + (a > b ? a - b : b - a);
}
// The 64-bit sum cannot overflow. The shift rounds down, so -3 and 0 average to -2, where dividing
// by 2 would give -1.
inline int __hadd(int a, int b) {
  return static_cast<int>((static_cast<int64_t>(a) + b) >> 1);
}
// The carry survives in the wider sum: 0xffffffff and 1 give 0x80000000.
inline unsigned int __uhadd(unsigned a, unsigned b) {
  return static_cast<unsigned>((uint64_t{a} + b) >> 1);
}

// ---- not supported: using one is a compile error that names it ----
#define NUVO_SIM_UNSUPPORTED(name, why)                                                 \
  template <class... A>                                                                 \
  inline int name(A...) {                                                               \
    static_assert(::nuvo::sim::unsupported_v<A...>,                                     \
                  #name " is not supported on the simulated device" why);               \
    return 0;                                                                           \
  }
// Each entry accepts any arguments, so a call reaches the assertion and its message instead of
// failing on a mismatched signature. Kernels that never call the name are unaffected.
NUVO_SIM_UNSUPPORTED(__shfl, ": use __shfl_sync (the forms without a mask were removed)")
NUVO_SIM_UNSUPPORTED(__shfl_up, ": use __shfl_up_sync (the forms without a mask were removed)")
NUVO_SIM_UNSUPPORTED(__shfl_down,
                     ": use __shfl_down_sync (the forms without a mask were removed)")
NUVO_SIM_UNSUPPORTED(__shfl_xor, ": use __shfl_xor_sync (the forms without a mask were removed)")
NUVO_SIM_UNSUPPORTED(__ballot, ": use __ballot_sync (the forms without a mask were removed)")
NUVO_SIM_UNSUPPORTED(__any, ": use __any_sync (the forms without a mask were removed)")
NUVO_SIM_UNSUPPORTED(__all, ": use __all_sync (the forms without a mask were removed)")
NUVO_SIM_UNSUPPORTED(__trap, "")
NUVO_SIM_UNSUPPORTED(__brkpt, "")
NUVO_SIM_UNSUPPORTED(__nanosleep, "")
NUVO_SIM_UNSUPPORTED(__prof_trigger, "")
NUVO_SIM_UNSUPPORTED(clock64, ": device clocks do not exist on the host")
NUVO_SIM_UNSUPPORTED(__globaltimer, "")
NUVO_SIM_UNSUPPORTED(__syncthreads_cluster, ": clusters are not simulated")
NUVO_SIM_UNSUPPORTED(__barrier_sync, ": named barriers are not simulated")
NUVO_SIM_UNSUPPORTED(tex1Dfetch, ": textures are not simulated")
NUVO_SIM_UNSUPPORTED(tex1D, ": textures are not simulated")
NUVO_SIM_UNSUPPORTED(tex2D, ": textures are not simulated")
NUVO_SIM_UNSUPPORTED(tex3D, ": textures are not simulated")
NUVO_SIM_UNSUPPORTED(surf2Dread, ": surfaces are not simulated")
NUVO_SIM_UNSUPPORTED(surf2Dwrite, ": surfaces are not simulated")
NUVO_SIM_UNSUPPORTED(__cvta_generic_to_shared, ": address spaces are not simulated")
NUVO_SIM_UNSUPPORTED(__pipeline_memcpy_async, ": asynchronous copies are not simulated")
NUVO_SIM_UNSUPPORTED(__pipeline_commit, ": asynchronous copies are not simulated")
NUVO_SIM_UNSUPPORTED(__pipeline_wait_prior, ": asynchronous copies are not simulated")
#undef NUVO_SIM_UNSUPPORTED
#define __managed__ \
  static_assert(::nuvo::sim::unsupported_v<>, "__managed__ is not supported on the simulated device");
// Parameters are the thread's own copies already.
#define __grid_constant__
