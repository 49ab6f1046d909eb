// What a cuBLAS call costs. Every forwarding function adds its fuel charge to the layer's
// fuel account and XORs its own signature constant into the layer's runtime signature, so
// the host can see both how much cuBLAS work was requested and which entry points ran.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

namespace ombrix::cublas::sys {

// The charge of one call of every entry point except cublasSgemm_v2.
inline constexpr std::uint64_t fuel_charge_fixed = 5;

// cublasSgemm_v2 is charged by its problem size instead: this much per m * n * k.
inline constexpr std::uint64_t sgemm_charge_per_product = 5;

// The signature constant of an entry point: a fixed 64-bit mix of its exported name.
// FNV-1a (64-bit offset basis and prime) over the name's bytes spreads the name over the
// word; the splitmix64 finaliser then avalanches it so that names differing in one
// character (a plain name and its _64 form) give unrelated constants. The values only
// have to be fixed and distinct per entry point; changing this function changes every
// signature the host compares against, so it must stay as it is.
constexpr std::uint64_t signature_constant(std::string_view name) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : name) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebULL;
  h ^= h >> 31;
  return h;
}

// The charge of cublasSgemm_v2 for an m x n x k product: m * n * k * 5. A negative
// dimension (which the library rejects) counts as 0, and a product beyond 64 bits is
// charged the maximum instead of wrapping: otherwise a call could lower the account or
// make a huge multiplication nearly free. For every valid call the charge is exact.
constexpr std::uint64_t sgemm_charge(int m, int n, int k) noexcept {
  constexpr auto widen = [](int d) -> std::uint64_t {
    return d < 0 ? 0 : static_cast<std::uint64_t>(d);
  };
  std::uint64_t mn = 0;
  std::uint64_t mnk = 0;
  std::uint64_t total = 0;
  if (__builtin_mul_overflow(widen(m), widen(n), &mn) ||
      __builtin_mul_overflow(mn, widen(k), &mnk) ||
      __builtin_mul_overflow(mnk, sgemm_charge_per_product, &total))
    return std::numeric_limits<std::uint64_t>::max();
  return total;
}

static_assert(sgemm_charge(64, 32, 16) == 163840);
static_assert(signature_constant("cublasSgemm_v2") != signature_constant("cublasSgemm_v2_64"));

}  // namespace ombrix::cublas::sys
