/*
 * Prices a block in one pass that both counts its instructions and notes whether it does work
 * besides calls.
 */
#include "BlockPricing.h"

#include <algorithm>

#include "llvm/IR/BasicBlock.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"

namespace nuvo::meter {

using namespace llvm;

std::uint64_t blockFuel(const BasicBlock& bb) {
  std::uint64_t count = 0;
  bool only_calls = true;  // besides the terminator
  for (const Instruction& inst : bb) {
    if (isa<PHINode>(inst) || isa<DbgInfoIntrinsic>(inst)) continue;
    if (const auto* intr = dyn_cast<IntrinsicInst>(&inst)) {
      if (intr->isAssumeLikeIntrinsic()) continue;
    }
    ++count;
    if (inst.isTerminator()) continue;
    if (isa<CallInst>(inst) && !isa<IntrinsicInst>(inst)) continue;
    only_calls = false;
  }
  // Two calls and a `ret` cost 0, but two calls and a `br` cost 3.
  if (only_calls && isa<ReturnInst>(bb.getTerminator())) return 0;
  return std::min(count, kMaxBlockFuel);
}

}  // namespace nuvo::meter
