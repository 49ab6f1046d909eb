// Which signature constant a block folds in, and the runtime's initial signature.
#pragma once

#include <cstdint>

#include "llvm/ADT/StringRef.h"

namespace nuvo::meter {

// Deterministic in (build seed, function symbol name, block position in the function):
// the same sources, flags and seed always build the same constants.
std::uint64_t blockSignature(llvm::StringRef seed, llvm::StringRef function,
                             unsigned block_index);

// `constant` reduced to a sign-extended 32-bit value (bits 32..63 copies of bit 31): one
// immediate operand on x86-64, two moves on AArch64, and closed under XOR, so sums of such
// constants stay in the same 2^33-element set. Zero stays zero.
std::uint64_t shortSignature(std::uint64_t constant);

// The initial value of __runtime_signature the runtime is built with for `seed`.
std::uint64_t initialSignature(llvm::StringRef seed);

}  // namespace nuvo::meter
