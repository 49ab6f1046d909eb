// How much fuel a basic block costs.
#pragma once

#include <cstdint>

namespace llvm {
class BasicBlock;
}

namespace nuvo::meter {

// Largest fuel amount one block is charged; a block bigger than this (generated code,
// unrolled loops) is still charged, at this amount.
inline constexpr std::uint64_t kMaxBlockFuel = 4000;

// Fuel amount of `bb`, computed from the block as the optimiser left it (before any
// instrumentation). The rule:
//  - every instruction counts 1, except PHI nodes, debug-info intrinsics and the
//    assume-like markers that emit no code (lifetime, assume, ...);
//  - a block that does nothing but call functions and return (including a bare `ret`)
//    costs 0: it does no work of its own, and its callees are charged where they run;
//  - the result is capped at kMaxBlockFuel.
// A block of cost 0 carries no charge at all (neither fuel nor signature).
std::uint64_t blockFuel(const llvm::BasicBlock& bb);

}  // namespace nuvo::meter
