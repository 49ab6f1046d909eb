// The layer's own usage accounts, exported as data symbols for the host runner: fuel
// charged by GPU library calls, a signature of which library functions ran, and device and
// host memory in use. Every update is one relaxed atomic read-modify-write.
#pragma once

#include <atomic>
#include <cstdint>

extern "C" {
// Fuel charged by GPU library calls since the last hand-over to the GPU-side check.
__attribute__((visibility("default"))) extern std::uint64_t __ombrix_fuel_used;
// XOR of the constants of the metered library functions called since load.
__attribute__((visibility("default"))) extern std::uint64_t __ombrix_runtime_signature;
// Bytes of tracked device memory allocated and not yet released (wrapping).
__attribute__((visibility("default"))) extern std::uint64_t __ombrix_device_memory_used;
// Bytes of host memory recorded as in use.
__attribute__((visibility("default"))) extern std::uint64_t __ombrix_host_memory_used;
}

namespace ombrix {

namespace detail {
inline std::atomic_ref<std::uint64_t> account(std::uint64_t& counter) noexcept {
  return std::atomic_ref<std::uint64_t>(counter);
}
// The two updates a metered library call makes before anything else.
// The fuel account saturates rather than wraps when a charge would carry it past 2^64:
// a wrapped account would bill a huge call as nearly free. The sum and the saturation are
// one compare-and-swap, so a take_fuel_used can never see the wrapped value in between.
inline std::uint64_t saturating_sum(std::uint64_t account, std::uint64_t amount) noexcept {
  std::uint64_t sum;
  return __builtin_add_overflow(account, amount, &sum) ? ~std::uint64_t{0} : sum;
}
// On any account with the atomic operations (tests pass one that acts between the steps).
template <class Account>
inline void charge_saturating(Account&& fuel, std::uint64_t amount) noexcept {
  std::uint64_t before = fuel.load(std::memory_order_relaxed);
  while (!fuel.compare_exchange_weak(before, saturating_sum(before, amount),
                                     std::memory_order_relaxed, std::memory_order_relaxed)) {
  }
}
inline void charge_fuel(std::uint64_t amount) noexcept {
  charge_saturating(account(__ombrix_fuel_used), amount);
}
inline void mix_signature(std::uint64_t constant) noexcept {
  account(__ombrix_runtime_signature).fetch_xor(constant, std::memory_order_relaxed);
}
}  // namespace detail

struct RTSigFuel {
  // Moves the whole fuel account out (for the GPU-side fuel check) and restarts it at 0.
  static std::uint64_t take_fuel_used() noexcept {
    return detail::account(__ombrix_fuel_used).exchange(0, std::memory_order_relaxed);
  }
  static void add_device_memory_used(std::uint64_t bytes) noexcept {
    detail::account(__ombrix_device_memory_used).fetch_add(bytes, std::memory_order_relaxed);
  }
  static void remove_device_memory_used(std::uint64_t bytes) noexcept {
    detail::account(__ombrix_device_memory_used).fetch_sub(bytes, std::memory_order_relaxed);
  }
  static void add_host_memory_used(std::uint64_t bytes) noexcept {
    detail::account(__ombrix_host_memory_used).fetch_add(bytes, std::memory_order_relaxed);
  }
  static void remove_host_memory_used(std::uint64_t bytes) noexcept {
    detail::account(__ombrix_host_memory_used).fetch_sub(bytes, std::memory_order_relaxed);
  }
};

}  // namespace ombrix
