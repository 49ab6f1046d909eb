/*
 * Passes seeds and function names to the hashes shared with the runtime, and narrows constants to
 * their short form.
 */
#include "ConstantNaming.h"

#include "seed_hash.h"  // shared with the runtime, which derives the initial signature

namespace nuvo::meter {

static std::string_view view(llvm::StringRef s) { return {s.data(), s.size()}; }

std::uint64_t blockSignature(llvm::StringRef seed, llvm::StringRef function,
                             unsigned block_index) {
  return nuvo::metering::block_signature(view(seed), view(function), block_index);
}

// The signed 32-bit step copies bit 31 upwards: 0x180000001 becomes 0xFFFFFFFF80000001, and
// 0x17FFFFFFF becomes 0x7FFFFFFF.
std::uint64_t shortSignature(std::uint64_t constant) {
  return static_cast<std::uint64_t>(
      static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(constant))));
}

std::uint64_t initialSignature(llvm::StringRef seed) {
  return nuvo::metering::initial_signature(view(seed));
}

}  // namespace nuvo::meter
