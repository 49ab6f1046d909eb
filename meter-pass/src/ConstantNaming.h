// Which signature constant a block folds in, and the runtime's initial signature.
#pragma once

#include <cstdint>

#include "llvm/ADT/StringRef.h"

namespace nuvo::meter {

// Deterministic in (build seed, function symbol name, block position in the function):
// the same sources, flags and seed always build the same constants.
std::uint64_t blockSignature(llvm::StringRef seed, llvm::StringRef function,
                             unsigned block_index);

// The initial value of __runtime_signature the runtime is built with for `seed`.
std::uint64_t initialSignature(llvm::StringRef seed);

}  // namespace nuvo::meter
