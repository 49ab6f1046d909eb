// The metering transformation: block charges, commits before returns, private copies of
// discardable bodies and heap calls routed through the metered allocation interface.
#pragma once

#include <string>

#include "llvm/IR/PassManager.h"

namespace nuvo::meter {

enum class Form {
  // Every charged block updates the thread-local accumulators itself.
  Direct,
  // A function keeps its pending charges in registers and adds them to the accumulators
  // before every call, return and unwind; same totals at every point where another
  // function could look at them.
  Registers,
};

struct Options {
  std::string seed = "nuvo-0";
  Form form = Form::Registers;
  // Overhead analysis only (hidden options): leave heap calls alone / insert no commits.
  bool heap = true;
  bool commits = true;
  // Cost measures, each switchable on its own (hidden options) so that the benchmark can
  // build every combination; all of them leave the same totals at every commit and call.
  // Registers form: the commit's common path inline at each return, fused with the flush.
  bool inline_commit = true;
  // Signature constants that encode in one x86-64 instruction (sign-extended 32 bits).
  bool short_constants = true;
  // A block's charge moved into the block that always runs right before it with no
  // point in between where the accumulators are observed.
  bool merge_charges = true;
  // Registers form: the pending fuel passes a freeze at each loop header, so
  // the code generator cannot turn the running sum into an induction variable.
  bool opaque_loop_fuel = true;
  // Both accumulators addressed as the halves of one thread-local block (one thread
  // pointer offset, one GOT entry) rather than by their own names.
  bool one_tls_block = true;
  // Overhead analysis only, not a valid build (threads would lose updates): the inline
  // commit updates the budget and the signature with plain loads and stores.
  bool plain_counter_updates = false;
};

class MeterPass : public llvm::PassInfoMixin<MeterPass> {
 public:
  explicit MeterPass(Options options) : options_(std::move(options)) {}
  llvm::PreservedAnalyses run(llvm::Module& module, llvm::ModuleAnalysisManager& analyses);
  static bool isRequired() { return true; }  // also at -O0 and on optnone functions

 private:
  Options options_;
};

}  // namespace nuvo::meter
