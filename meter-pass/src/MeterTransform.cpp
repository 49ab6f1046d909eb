#include "MeterTransform.h"

#include <map>
#include <set>
#include <vector>

#include "BlockPricing.h"
#include "ConstantNaming.h"
#include "llvm/ADT/PostOrderIterator.h"
#include "llvm/ADT/StringMap.h"
#include "llvm/Analysis/TargetLibraryInfo.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DiagnosticInfo.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/Analysis/PostDominators.h"
#include "llvm/IR/CFG.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/MDBuilder.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/InlineAsm.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/ErrorHandling.h"
#include "llvm/Transforms/Utils/Cloning.h"
#include "llvm/Transforms/Utils/PromoteMemToReg.h"

namespace nuvo::meter {

using namespace llvm;

namespace {

constexpr const char* kCommit = "__commit_tls";
// The thread accumulators: one 16-byte block, fuel then signature, so that one thread
// pointer offset (one GOT entry) reaches both.
constexpr const char* kThreadMeter = "__thread_local_meter";
constexpr const char* kFuelGlobal = "__fuel_remaining";
constexpr const char* kSigGlobal = "__runtime_signature";
constexpr const char* kExhausted = "__nuvo_fuel_exhausted";

struct Charge {
  uint64_t fuel = 0, sig = 0;
};

// A commit placed before a return, with what the function still holds pending there.
struct PendingCommit {
  CallInst* call;
  // The function's pending sums (null: nothing can be pending at this return).
  AllocaInst* fuel_slot = nullptr;
  AllocaInst* sig_slot = nullptr;
};

// Heap functions of the C library and the C++ runtime, and the runtime's adapter that
// takes the same parameters and does the same thing through the metered interface. Each
// form has its own adapter, which ends in the same real function (new[] in operator
// new[], and so on), so a block can be released by unmetered code as its form requires.
const StringMap<const char*>& heapAdapters() {
  static const StringMap<const char*> table = {
      {"malloc", "__nuvo_heap_malloc"},
      {"calloc", "__nuvo_heap_calloc"},
      {"realloc", "__nuvo_heap_realloc"},
      {"reallocarray", "__nuvo_heap_reallocarray"},
      {"free", "__nuvo_heap_free"},
      {"aligned_alloc", "__nuvo_heap_aligned_alloc"},
      {"memalign", "__nuvo_heap_memalign"},
      {"posix_memalign", "__nuvo_heap_posix_memalign"},
      {"strdup", "__nuvo_heap_strdup"},
      {"__strdup", "__nuvo_heap_strdup"},
      {"strndup", "__nuvo_heap_strndup"},
      {"__strndup", "__nuvo_heap_strndup"},
      // operator new / new[]
      {"_Znwm", "__nuvo_heap_new"},
      {"_Znam", "__nuvo_heap_new_array"},
      {"_ZnwmRKSt9nothrow_t", "__nuvo_heap_new_nothrow"},
      {"_ZnamRKSt9nothrow_t", "__nuvo_heap_new_array_nothrow"},
      {"_ZnwmSt11align_val_t", "__nuvo_heap_new_aligned"},
      {"_ZnamSt11align_val_t", "__nuvo_heap_new_array_aligned"},
      {"_ZnwmSt11align_val_tRKSt9nothrow_t", "__nuvo_heap_new_aligned_nothrow"},
      {"_ZnamSt11align_val_tRKSt9nothrow_t", "__nuvo_heap_new_array_aligned_nothrow"},
      // operator delete / delete[]
      {"_ZdlPv", "__nuvo_heap_delete"},
      {"_ZdaPv", "__nuvo_heap_delete_array"},
      {"_ZdlPvm", "__nuvo_heap_delete_sized"},
      {"_ZdaPvm", "__nuvo_heap_delete_array_sized"},
      {"_ZdlPvSt11align_val_t", "__nuvo_heap_delete_aligned"},
      {"_ZdaPvSt11align_val_t", "__nuvo_heap_delete_array_aligned"},
      {"_ZdlPvmSt11align_val_t", "__nuvo_heap_delete_sized_aligned"},
      {"_ZdaPvmSt11align_val_t", "__nuvo_heap_delete_array_sized_aligned"},
      {"_ZdlPvRKSt9nothrow_t", "__nuvo_heap_delete_nothrow"},
      {"_ZdaPvRKSt9nothrow_t", "__nuvo_heap_delete_array_nothrow"},
      {"_ZdlPvSt11align_val_tRKSt9nothrow_t", "__nuvo_heap_delete_aligned_nothrow"},
      {"_ZdaPvSt11align_val_tRKSt9nothrow_t", "__nuvo_heap_delete_array_aligned_nothrow"},
  };
  return table;
}

// The runtime's own functions: never instrumented, and calling them needs no flush of
// pending charges (they neither commit nor unwind).
bool isRuntimeFunction(StringRef name) {
  return name == kCommit || name == "__check_fuel" || name.startswith("__nuvo_");
}

bool isDiscardableOrReplaceable(GlobalValue::LinkageTypes linkage) {
  return GlobalValue::isLinkOnceLinkage(linkage) || GlobalValue::isWeakLinkage(linkage) ||
         GlobalValue::isAvailableExternallyLinkage(linkage);
}

// Attributes an instrumented function (and calls to it) no longer honours: it now writes
// the accumulators and, through its commit, may end the process.
void dropPurity(AttributeList& attrs, LLVMContext& ctx) {
#if LLVM_VERSION_MAJOR >= 16
  attrs = attrs.removeFnAttribute(ctx, Attribute::Memory);
#else
  for (auto kind : {Attribute::ReadNone, Attribute::ReadOnly, Attribute::WriteOnly,
                    Attribute::ArgMemOnly, Attribute::InaccessibleMemOnly,
                    Attribute::InaccessibleMemOrArgMemOnly})
    attrs = attrs.removeFnAttribute(ctx, kind);
#endif
  for (auto kind : {Attribute::WillReturn, Attribute::NoSync, Attribute::Speculatable})
    attrs = attrs.removeFnAttribute(ctx, kind);
}

class ModuleMeter {
 public:
  ModuleMeter(Module& module, const Options& options, FunctionAnalysisManager& functions)
      : m_(module),
        opt_(options),
        functions_(functions),
        ctx_(module.getContext()),
        i64_(Type::getInt64Ty(ctx_)) {}

  bool run();

 private:
  GlobalVariable* threadMeter();
  GlobalVariable* namedAccumulator(const char* name);
  FunctionCallee commitFunction();
  std::set<Function*> loadTimeFunctions();
  void privatiseDiscardable();
  bool redirectHeap(const std::set<Function*>& keep_plain);
  void instrument(Function& f);
  void chargeDirect(IRBuilder<>& b, uint64_t fuel, uint64_t sig);
  bool needsFlush(const Instruction& inst) const;
  void guardCommits(const std::vector<CallInst*>& commits);
  void inlineCommits(std::vector<PendingCommit>& commits);
  void mergeCharges(Function& f, std::map<BasicBlock*, Charge>& charges);
  GlobalVariable* counter(const char* name);
  FunctionCallee exhaustedFunction();

  bool isSealedLibraryCall(const CallBase& call) const;

  Module& m_;
  const Options& opt_;
  FunctionAnalysisManager& functions_;
  LLVMContext& ctx_;
  IntegerType* i64_;
  Constant* fuel_tls_ = nullptr;  // the halves of the thread accumulator block
  Constant* sig_tls_ = nullptr;
  std::set<Function*> instrumented_;
};

// One accumulator by its own name (the runtime defines these as the block's halves).
GlobalVariable* ModuleMeter::namedAccumulator(const char* name) {
  if (GlobalVariable* g = m_.getGlobalVariable(name, /*AllowInternal=*/true)) return g;
  auto* g = new GlobalVariable(m_, i64_, false, GlobalValue::ExternalLinkage, nullptr, name,
                               nullptr, GlobalValue::InitialExecTLSModel);
  g->setVisibility(GlobalValue::HiddenVisibility);
  g->setDSOLocal(true);
  return g;
}

GlobalVariable* ModuleMeter::threadMeter() {
  if (GlobalVariable* g = m_.getGlobalVariable(kThreadMeter, /*AllowInternal=*/true)) return g;
  auto* g = new GlobalVariable(m_, ArrayType::get(i64_, 2), false, GlobalValue::ExternalLinkage,
                               nullptr, kThreadMeter, nullptr, GlobalValue::InitialExecTLSModel);
  g->setVisibility(GlobalValue::HiddenVisibility);
  g->setDSOLocal(true);
  g->setAlignment(Align(16));
  return g;
}

FunctionCallee ModuleMeter::commitFunction() {
  FunctionCallee callee =
      m_.getOrInsertFunction(kCommit, FunctionType::get(Type::getVoidTy(ctx_), false));
  if (auto* f = dyn_cast<Function>(callee.getCallee())) {
    if (f->isDeclaration()) {
      f->setVisibility(GlobalValue::HiddenVisibility);
      f->setDSOLocal(true);
      f->addFnAttr(Attribute::NoUnwind);  // it may exit the process, never throws
    }
  }
  return callee;
}

// The load-time code: the static constructors and destructors (`llvm.global_ctors`,
// `llvm.global_dtors`) must leave the counters at their load-time values, and no function
// body that can run after load may run unmetered. Both hold when the load-time code runs
// in unmetered private clones that nothing but load-time code can reach:
//  - each listed constructor or destructor is cloned, and the list names the clone (the
//    original, if anything else uses it, stays metered);
//  - inside a clone, a function defined here that is called directly is replaced by its
//    clone, and so is the function handed to `__cxa_atexit`/`atexit` as the one to run
//    at exit (it runs only at unload; metered code there could exhaust the budget inside
//    `exit`);
//  - every other use of a function inside a clone (its address stored in a variable, an
//    object, a table, passed to any other function) names the metered original: that
//    pointer can be called at any time after load.
// A clone is thus only ever entered from the loader, through its list, or at exit. Metered
// code reached through a pointer while loading (a constructor calling what another stored)
// is charged like any metered code.
std::set<Function*> ModuleMeter::loadTimeFunctions() {
  auto definedHere = [](Value* operand) -> Function* {
    auto* f = dyn_cast<Function>(operand->stripPointerCasts());
    return f != nullptr && !f->isDeclaration() && !isRuntimeFunction(f->getName()) &&
                   !f->isIntrinsic()
               ? f
               : nullptr;
  };
  // The uses of a function inside load-time code that stay inside load-time code.
  auto staysAtLoadTime = [](const Use& use) {
    const auto* call = dyn_cast<CallBase>(use.getUser());
    if (call == nullptr) return false;
    if (call->isCallee(&use)) return true;
    const Function* callee = call->getCalledFunction();
    if (callee == nullptr || use.getOperandNo() != 0) return false;
    const StringRef name = callee->getName();
    return name == "__cxa_atexit" || name == "atexit";
  };
  std::map<Function*, Function*> clones;
  std::set<Function*> clone_set;
  std::vector<Function*> work;
  auto cloneOf = [&](Function* f) {
    auto [it, fresh] = clones.try_emplace(f, nullptr);
    if (fresh) {
      ValueToValueMapTy map;
      Function* clone = CloneFunction(f, map);
      clone->setName(f->getName() + ".load_time");
      clone->setLinkage(GlobalValue::InternalLinkage);
      clone->setVisibility(GlobalValue::DefaultVisibility);
      clone->setComdat(nullptr);
      clone->setDSOLocal(true);
      it->second = clone;
      clone_set.insert(clone);
      work.push_back(clone);
    }
    return it->second;
  };
  for (const char* list : {"llvm.global_ctors", "llvm.global_dtors"}) {
    auto* gv = m_.getGlobalVariable(list);
    if (gv == nullptr || !gv->hasInitializer()) continue;
    auto* arr = dyn_cast<ConstantArray>(gv->getInitializer());
    if (arr == nullptr) continue;
    std::vector<Constant*> entries;
    bool changed = false;
    for (Value* op : arr->operands()) {
      auto* entry = dyn_cast<ConstantStruct>(op);
      Function* f = entry != nullptr && entry->getNumOperands() >= 2
                        ? definedHere(entry->getOperand(1))
                        : nullptr;
      if (f == nullptr) {
        entries.push_back(cast<Constant>(op));
        continue;
      }
      std::vector<Constant*> fields;
      for (Value* field : entry->operands()) fields.push_back(cast<Constant>(field));
      fields[1] = ConstantExpr::getPointerCast(cloneOf(f), fields[1]->getType());
      entries.push_back(ConstantStruct::get(entry->getType(), fields));
      changed = true;
    }
    if (changed) gv->setInitializer(ConstantArray::get(arr->getType(), entries));
  }
  while (!work.empty()) {
    Function* clone = work.back();
    work.pop_back();
    for (BasicBlock& bb : *clone)
      for (Instruction& inst : bb)
        for (Use& use : inst.operands()) {
          Function* g = definedHere(use.get());
          if (g == nullptr || clone_set.count(g) || !staysAtLoadTime(use)) continue;
          Function* c = cloneOf(g);
          use.set(use.get() == g ? static_cast<Value*>(c)
                                 : ConstantExpr::getPointerCast(c, use.get()->getType()));
        }
  }
  // Originals left with no use (the compiler's own initialiser functions, which only the
  // lists named) can never be called: dropped.
  std::vector<Function*> originals;
  for (auto& [original, clone] : clones) originals.push_back(original);
  for (bool erased = true; erased;) {
    erased = false;
    for (Function*& f : originals) {
      if (f == nullptr) continue;
      f->removeDeadConstantUsers();
      if (!f->hasLocalLinkage() || !f->use_empty()) continue;
      f->eraseFromParent();
      f = nullptr;
      erased = true;
    }
  }
  return clone_set;
}

// Every discardable (linkonce, weak, available-externally) body becomes a private copy:
// the linker can then never pick an unmetered copy from another object for metered
// callers, nor our metered copy for unmetered callers.
void ModuleMeter::privatiseDiscardable() {
  for (Function& f : m_) {
    if (f.isDeclaration() || isRuntimeFunction(f.getName())) continue;
    if (!isDiscardableOrReplaceable(f.getLinkage())) continue;
    f.setLinkage(GlobalValue::InternalLinkage);
    f.setVisibility(GlobalValue::DefaultVisibility);
    f.setComdat(nullptr);
    f.setDSOLocal(true);
  }
  for (GlobalAlias& a : m_.aliases()) {
    auto* target = dyn_cast<Function>(a.getAliasee()->stripPointerCasts());
    if (target == nullptr || !target->hasLocalLinkage()) continue;
    if (!isDiscardableOrReplaceable(a.getLinkage())) continue;
    a.setLinkage(GlobalValue::InternalLinkage);
    a.setVisibility(GlobalValue::DefaultVisibility);
    a.setDSOLocal(true);
  }
}

// Uses of the heap functions become uses of the runtime's adapters with the same
// parameters (calls, invokes and address-taken uses alike), except inside `keep_plain`
// (the load-time functions, which must leave the counters at their load-time values).
bool ModuleMeter::redirectHeap(const std::set<Function*>& keep_plain) {
  bool changed = false;
  for (const auto& entry : heapAdapters()) {
    Function* original = m_.getFunction(entry.getKey());
    if (original == nullptr || !original->isDeclaration() || original->use_empty()) continue;
    FunctionType* type = original->getFunctionType();
    Function* adapter = m_.getFunction(entry.getValue());
    if (adapter == nullptr) {
      adapter = Function::Create(type, GlobalValue::ExternalLinkage, entry.getValue(), m_);
      adapter->setVisibility(GlobalValue::HiddenVisibility);
      adapter->setDSOLocal(true);
    }
    if (adapter->getFunctionType() != type) continue;  // an unusual prototype: leave it
    auto redirect = [&](Use& use) {
      auto* inst = dyn_cast<Instruction>(use.getUser());
      return inst == nullptr || !keep_plain.count(inst->getFunction());
    };
    std::vector<CallBase*> calls;
    for (Use& use : original->uses())
      if (auto* call = dyn_cast<CallBase>(use.getUser()); call != nullptr && redirect(use))
        calls.push_back(call);
    original->replaceUsesWithIf(adapter, redirect);
    for (CallBase* call : calls) {
      // The optimiser's knowledge of the original (builtin allocation semantics) does
      // not carry over to the adapter.
      call->removeFnAttr(Attribute::Builtin);
    }
    if (original->use_empty()) original->eraseFromParent();
    changed = true;
  }
  return changed;
}

void ModuleMeter::chargeDirect(IRBuilder<>& b, uint64_t fuel, uint64_t sig) {
  if (fuel != 0) {
    Value* v = b.CreateLoad(i64_, fuel_tls_);
    b.CreateStore(b.CreateAdd(v, ConstantInt::get(i64_, fuel)), fuel_tls_);
  }
  if (sig != 0) {
    Value* v = b.CreateLoad(i64_, sig_tls_);
    b.CreateStore(b.CreateXor(v, ConstantInt::get(i64_, sig)), sig_tls_);
  }
}

// Points where another function may look at (commit) the accumulators, or where control
// leaves the function other than by return: calls and invokes that could reach metered
// code or unwind, and `resume`. Intrinsics, inline assembly and the runtime's own
// functions can do neither.
bool ModuleMeter::needsFlush(const Instruction& inst) const {
  if (isa<ResumeInst>(inst)) return true;
  const auto* call = dyn_cast<CallBase>(&inst);
  if (call == nullptr) return false;
  if (isa<IntrinsicInst>(call) || call->isInlineAsm()) return false;
  if (const Function* callee = call->getCalledFunction()) {
    if (callee->getName() == kCommit) return true;
    if (isRuntimeFunction(callee->getName())) return false;
  }
  return !isSealedLibraryCall(*call);
}

// A call of a C library function (one the target's library info recognises by name and
// prototype, so that its attributes are the library's own) that cannot unwind and touches
// at most its arguments' memory or memory no module can see (strlen, memcmp, memchr, the
// math functions, ...): it cannot run metered code, which writes the accumulators, nor
// leave the function by unwinding, so pending charges need not reach the accumulators
// before it. Anything that may call back (qsort, exit, ...) or write other memory (errno,
// locale state) fails the memory test and keeps its flush.
bool ModuleMeter::isSealedLibraryCall(const CallBase& call) const {
  const Function* callee = call.getCalledFunction();
  if (callee == nullptr || !callee->isDeclaration() || call.isIndirectCall()) return false;
  if (!call.doesNotThrow() && !callee->doesNotThrow()) return false;
  const bool sealed_memory = callee->onlyReadsMemory() || callee->onlyAccessesArgMemory() ||
                             callee->onlyAccessesInaccessibleMemory() ||
                             callee->onlyAccessesInaccessibleMemOrArgMem();
  if (!sealed_memory) return false;
  LibFunc lib;
  const TargetLibraryInfo& tli =
      functions_.getResult<TargetLibraryAnalysis>(*const_cast<Function*>(call.getFunction()));
  return tli.getLibFunc(*callee, lib) && tli.has(lib);
}

// Fewer charge points, the same totals wherever they can be observed. A block B's charge
// moves into block A when every execution of B is paired with one execution of A and
// nothing can observe the accumulators in between:
//  - B post-dominates A (candidates are A's post-dominator chain) and A dominates B;
//  - every path from A reaches B without coming back to A, without returning or leaving
//    the function otherwise, and without a flush point (a call that may reach metered
//    code or unwind, a resume) in A or in any block on the way;
//  - every path from B that comes back to B passes through A first.
// Then, between A and the following B, no one looks at the accumulators, and B runs once
// for each A; adding B's fuel to A's and XORing B's constant into A's leaves the same
// values at every flush point, every call and every return. Walks are bounded: beyond the
// bound the blocks keep their own charges.
void ModuleMeter::mergeCharges(Function& f, std::map<BasicBlock*, Charge>& charges) {
  if (charges.size() < 2) return;
  constexpr size_t kWalkLimit = 128;
  std::map<const BasicBlock*, bool> flush;
  for (BasicBlock& bb : f) {
    bool has = false;
    for (Instruction& inst : bb) has = has || needsFlush(inst);
    const Instruction* term = bb.getTerminator();
    has = has || (!isa<BranchInst>(term) && !isa<SwitchInst>(term));
    flush[&bb] = has;
  }
  // All paths from `from` reach `to` without passing `avoid`, a flush point or an exit.
  auto reachesCleanly = [&](BasicBlock* from, BasicBlock* to) {
    std::set<BasicBlock*> seen;
    std::vector<BasicBlock*> work(succ_begin(from), succ_end(from));
    while (!work.empty()) {
      BasicBlock* bb = work.back();
      work.pop_back();
      if (bb == to || !seen.insert(bb).second) continue;
      if (bb == from || flush[bb] || seen.size() > kWalkLimit) return false;
      for (BasicBlock* next : successors(bb)) work.push_back(next);
    }
    return true;
  };
  // Every path from `b` back to `b` passes `a`.
  auto repeatsOnlyThrough = [&](BasicBlock* b, BasicBlock* a) {
    std::set<BasicBlock*> seen;
    std::vector<BasicBlock*> work(succ_begin(b), succ_end(b));
    while (!work.empty()) {
      BasicBlock* bb = work.back();
      work.pop_back();
      if (bb == a || !seen.insert(bb).second) continue;
      if (bb == b || seen.size() > kWalkLimit) return false;
      for (BasicBlock* next : successors(bb)) work.push_back(next);
    }
    return true;
  };
  DominatorTree dt(f);
  PostDominatorTree pdt(f);
  ReversePostOrderTraversal<Function*> rpo(&f);
  for (BasicBlock* a : rpo) {
    auto ait = charges.find(a);
    if (ait == charges.end() || flush[a]) continue;
    DomTreeNode* node = pdt.getNode(a);
    for (DomTreeNode* up = node ? node->getIDom() : nullptr; up && up->getBlock();
         up = up->getIDom()) {
      BasicBlock* b = up->getBlock();
      if (!dt.dominates(a, b) || !reachesCleanly(a, b) || !repeatsOnlyThrough(b, a)) break;
      auto bit = charges.find(b);
      if (bit != charges.end()) {
        ait->second.fuel += bit->second.fuel;
        ait->second.sig ^= bit->second.sig;
        charges.erase(bit);
      }
      if (flush[b]) break;  // past a flush point the sums may be observed
    }
  }
  // Then down: a charge moves into every successor of its block when each of them can
  // only be entered from that block. Every execution of the block is then followed by
  // exactly one of them, with nothing observing the accumulators in between, and a path
  // through both makes one charge instead of two.
  for (BasicBlock* a : rpo) {
    auto ait = charges.find(a);
    if (ait == charges.end() || flush[a] || succ_empty(a)) continue;
    std::set<BasicBlock*> next(succ_begin(a), succ_end(a));
    bool movable = true;
    for (BasicBlock* s : next) movable = movable && s != a && s->getUniquePredecessor() == a;
    if (!movable) continue;
    const Charge moved = ait->second;
    charges.erase(ait);
    for (BasicBlock* s : next) {
      Charge& c = charges[s];
      c.fuel += moved.fuel;
      c.sig ^= moved.sig;
    }
  }
}

void ModuleMeter::instrument(Function& f) {
  // 1. Charges, priced and named on the optimised body as it stands.
  std::map<BasicBlock*, Charge> charges;
  unsigned index = 0;
  for (BasicBlock& bb : f) {
    uint64_t fuel = blockFuel(bb);
    if (fuel != 0) {
      uint64_t sig = blockSignature(opt_.seed, f.getName(), index);
      charges[&bb] = {fuel, opt_.short_constants ? shortSignature(sig) : sig};
    }
    ++index;
  }

  // 2. No call may jump out of the function past its commit.
  for (BasicBlock& bb : f)
    for (Instruction& inst : bb)
      if (auto* call = dyn_cast<CallInst>(&inst)) {
        if (call->isMustTailCall()) {
          // A compile error (clang reports it against the function and fails the build).
          ctx_.diagnose(DiagnosticInfoUnsupported(
              f,
              "musttail call in metered code: metered functions commit their fuel before "
              "every return, so a call cannot take the place of the return",
              call->getDebugLoc()));
          call->setTailCallKind(CallInst::TCK_None);
          continue;
        }
        if (call->isTailCall()) call->setTailCallKind(CallInst::TCK_None);
      }

  if (opt_.merge_charges) mergeCharges(f, charges);

  // 3. Commit before every return.
  FunctionCallee commit = commitFunction();
  std::vector<CallInst*> commits;
  for (BasicBlock& bb : f)
    if (auto* ret = dyn_cast<ReturnInst>(bb.getTerminator()); ret != nullptr && opt_.commits) {
      CallInst* c = CallInst::Create(commit, "", ret);
      c->setDebugLoc(ret->getDebugLoc());
      commits.push_back(c);
    }

  // 4. The charges.
  // Unoptimised functions (-O0, optnone) take the direct form: without the register
  // allocator's care every pending sum, its copies across blocks and the inline commit's
  // values get stack slots of their own, and small frames grew to twice their size (deep
  // recursion that runs in the direct form overflowed the stack). The forms charge alike.
  const bool registers = opt_.form == Form::Registers && !f.callsFunctionThatReturnsTwice() &&
                         !f.hasOptNone();
  if (!registers) {
    for (auto& [bb, charge] : charges) {
      IRBuilder<> b(bb, bb->getFirstInsertionPt());
      chargeDirect(b, charge.fuel, charge.sig);
    }
    return;
  }
  const bool inline_commit = opt_.inline_commit;
  std::vector<PendingCommit> pending_commits;
  if (charges.empty()) {  // nothing pending anywhere: nothing to flush
    if (!inline_commit) {
      guardCommits(commits);
      return;
    }
    for (CallInst* c : commits) pending_commits.push_back({c});
    inlineCommits(pending_commits);
    return;
  }

  // Which blocks may be entered with pending charges (forward dataflow): a block with a
  // flush point leaves nothing pending, since charges only happen at block entry.
  std::map<BasicBlock*, bool> has_flush, pending_in, pending_out;
  for (BasicBlock& bb : f) {
    bool flush = false;
    for (Instruction& inst : bb) flush = flush || needsFlush(inst);
    has_flush[&bb] = flush;
    pending_in[&bb] = pending_out[&bb] = false;
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (BasicBlock& bb : f) {
      bool in = false;
      for (BasicBlock* pred : predecessors(&bb)) in = in || pending_out[pred];
      bool out = !has_flush[&bb] && (in || charges.count(&bb));
      if (in != pending_in[&bb] || out != pending_out[&bb]) {
        pending_in[&bb] = in;
        pending_out[&bb] = out;
        changed = true;
      }
    }
  }

  BasicBlock& entry = f.getEntryBlock();
  IRBuilder<> eb(&entry, entry.getFirstInsertionPt());
  AllocaInst* fuel_slot = eb.CreateAlloca(i64_, nullptr, "meter.fuel");
  AllocaInst* sig_slot = eb.CreateAlloca(i64_, nullptr, "meter.sig");
  eb.CreateStore(ConstantInt::get(i64_, 0), fuel_slot);
  Instruction* init_end = eb.CreateStore(ConstantInt::get(i64_, 0), sig_slot);

  // The running fuel sum passes through a `freeze` at each loop header: the code
  // generator's loop strength reduction would otherwise turn it into an extra induction
  // variable (and tight loops grow by several instructions per iteration). Scalar
  // evolution does not look through a freeze, and it costs no code (a copy the register
  // allocator removes). It is an ordinary instruction that every pass copying blocks
  // copies correctly: the empty inline asm with a tied operand that did this before lost
  // its tie when early tail duplication copied it into the blocks before a computed goto,
  // leaving the sum unset.
  std::set<BasicBlock*> opaque_headers;
  if (opt_.opaque_loop_fuel) {
    DominatorTree dt(f);
    LoopInfo loops(dt);
    for (Loop* top : loops)
      for (Loop* l : top->getLoopsInPreorder())
        if (pending_in[l->getHeader()] || charges.count(l->getHeader()))
          opaque_headers.insert(l->getHeader());
  }

  std::set<CallInst*> commit_set(commits.begin(), commits.end());
  for (BasicBlock& bb : f) {
    auto it = charges.find(&bb);
    bool pending = pending_in[&bb];
    IRBuilder<> b(&bb == &entry ? init_end->getNextNode() : &*bb.getFirstInsertionPt());
    if (it != charges.end()) {
      if (it->second.fuel != 0) {
        Value* v = b.CreateLoad(i64_, fuel_slot);
        b.CreateStore(b.CreateAdd(v, ConstantInt::get(i64_, it->second.fuel)), fuel_slot);
      }
      if (it->second.sig != 0) {
        Value* v = b.CreateLoad(i64_, sig_slot);
        b.CreateStore(b.CreateXor(v, ConstantInt::get(i64_, it->second.sig)), sig_slot);
      }
      pending = true;
    }
    if (opaque_headers.count(&bb))
      b.CreateStore(b.CreateFreeze(b.CreateLoad(i64_, fuel_slot), "meter.fuel.opaque"), fuel_slot);
    for (Instruction& inst : bb) {
      if (!needsFlush(inst)) continue;
      auto* as_call = dyn_cast<CallInst>(&inst);
      if (inline_commit && as_call != nullptr && commit_set.count(as_call)) {
        // The commit takes the pending charges itself (fused with the flush).
        PendingCommit pc{as_call};
        if (pending) {
          pc.fuel_slot = fuel_slot;
          pc.sig_slot = sig_slot;
        }
        pending_commits.push_back(pc);
        commit_set.erase(as_call);
        break;
      }
      if (!pending) break;
      IRBuilder<> fb(&inst);
      Value* pf = fb.CreateLoad(i64_, fuel_slot);
      fb.CreateStore(fb.CreateAdd(fb.CreateLoad(i64_, fuel_tls_), pf), fuel_tls_);
      Value* ps = fb.CreateLoad(i64_, sig_slot);
      fb.CreateStore(fb.CreateXor(fb.CreateLoad(i64_, sig_tls_), ps), sig_tls_);
      fb.CreateStore(ConstantInt::get(i64_, 0), fuel_slot);
      fb.CreateStore(ConstantInt::get(i64_, 0), sig_slot);
      break;  // later flush points of this block find nothing pending
    }
  }
  // Commits behind an earlier flush point of their block: nothing pending there.
  for (CallInst* c : commit_set)
    if (inline_commit) pending_commits.push_back({c});
  if (inline_commit) inlineCommits(pending_commits);
  DominatorTree dt(f);
  PromoteMemToReg({fuel_slot, sig_slot}, dt);
  if (!inline_commit) guardCommits(commits);
}

GlobalVariable* ModuleMeter::counter(const char* name) {
  if (GlobalVariable* g = m_.getGlobalVariable(name, /*AllowInternal=*/true)) return g;
  // The exported counters: defined by the runtime, default visibility.
  return new GlobalVariable(m_, i64_, false, GlobalValue::ExternalLinkage, nullptr, name);
}

FunctionCallee ModuleMeter::exhaustedFunction() {
  FunctionCallee callee =
      m_.getOrInsertFunction(kExhausted, FunctionType::get(Type::getVoidTy(ctx_), false));
  if (auto* f = dyn_cast<Function>(callee.getCallee())) {
    if (f->isDeclaration()) {
      f->setVisibility(GlobalValue::HiddenVisibility);
      f->setDSOLocal(true);
      f->addFnAttr(Attribute::NoUnwind);
      f->addFnAttr(Attribute::Cold);
    }
    // It never returns, but saying so would keep the AArch64 code generator from making
    // the call a jump (it keeps calls of no-return functions for the backtrace), and the
    // function would need a frame for that path alone.
    f->removeFnAttr(Attribute::NoReturn);
  }
  return callee;
}

// The commit inline at each return (registers form), exactly what the flush of the pending
// sums followed by __commit_tls does, with the flush's stores fused into the commit's:
//
//   f = fuel accumulator + pending fuel;  s = signature accumulator ^ pending signature
//   if (f >= 1) {
//     if (atomic (__fuel_remaining -= f) < 0) {
//       accumulators = f, s;  __nuvo_fuel_exhausted();   // prints, exits 87
//     }
//     fuel accumulator = 0;
//   } else if (pending) fuel accumulator = f;             // the flush alone
//   if (s != 0) { atomic __runtime_signature ^= s;  signature accumulator = 0; }
//   else if (pending) signature accumulator = s;          // (zero)
//
// Without anything pending at the return the flush stores are left out: the accumulators
// already hold f and s. The placeholder call to __commit_tls is removed.
void ModuleMeter::inlineCommits(std::vector<PendingCommit>& commits) {
  GlobalVariable* fuel_global = counter(kFuelGlobal);
  GlobalVariable* sig_global = counter(kSigGlobal);
  FunctionCallee exhausted = exhaustedFunction();
  MDBuilder md(ctx_);
  Constant* zero = ConstantInt::get(i64_, 0);
  for (PendingCommit& pc : commits) {
    CallInst* call = pc.call;
    BasicBlock* bb = call->getParent();
    Function* fn = bb->getParent();
    Instruction* ret = call->getNextNode();
    BasicBlock* tail = bb->splitBasicBlock(ret, bb->getName() + ".meter.ret");
    bb->getTerminator()->eraseFromParent();
    IRBuilder<> b(call);
    const DebugLoc loc = call->getDebugLoc();
    b.SetCurrentDebugLocation(loc);
    Value* f = b.CreateLoad(i64_, fuel_tls_, "meter.fuel.acc");
    Value* s = b.CreateLoad(i64_, sig_tls_, "meter.sig.acc");
    const bool pending = pc.fuel_slot != nullptr;
    if (pending) {
      f = b.CreateAdd(f, b.CreateLoad(i64_, pc.fuel_slot), "meter.fuel.all");
      s = b.CreateXor(s, b.CreateLoad(i64_, pc.sig_slot), "meter.sig.all");
    }
    Value* fuel_due = b.CreateICmpSGT(f, zero);
    Value* sig_due = b.CreateICmpNE(s, zero);
    call->eraseFromParent();

    auto block = [&](const char* suffix) {
      return BasicBlock::Create(ctx_, bb->getName() + suffix, fn, tail);
    };
    BasicBlock* take_fuel = block(".meter.fuel");
    BasicBlock* out = block(".meter.out");
    BasicBlock* fuel_done = block(".meter.fuel.done");
    BasicBlock* keep_fuel = pending ? block(".meter.fuel.keep") : nullptr;
    BasicBlock* signature = block(".meter.sig");
    BasicBlock* take_sig = block(".meter.sig.xor");
    BasicBlock* keep_sig = pending ? block(".meter.sig.keep") : nullptr;

    b.SetInsertPoint(bb);
    b.CreateCondBr(fuel_due, take_fuel, pending ? keep_fuel : signature);

    b.SetInsertPoint(take_fuel);
    Value* before;
    if (opt_.plain_counter_updates) {  // analysis only: what the atomics cost
      before = b.CreateLoad(i64_, fuel_global);
      b.CreateStore(b.CreateSub(before, f), fuel_global);
    } else {
      before = b.CreateAtomicRMW(AtomicRMWInst::Sub, fuel_global, f, MaybeAlign(8),
                                 AtomicOrdering::Monotonic);
    }
    Value* after = b.CreateSub(before, f);
    b.CreateCondBr(b.CreateICmpSLT(after, zero), out, fuel_done,
                   md.createBranchWeights(1, 1 << 20));

    // The exhaustion exit is entered by a jump (a tail call that never returns, so the
    // return after it never runs): a call would need a stack frame, and leaf functions
    // would get one only for this path.
    b.SetInsertPoint(out);
    b.CreateStore(f, fuel_tls_);
    b.CreateStore(s, sig_tls_);
    // In a function that returns a value the exit is called as if it returned one of that
    // type (it never returns), so that the return after it is the call's own and every
    // code generator can make it a jump.
    Type* result = fn->getReturnType();
    CallInst* exit_call;
    if (result->isVoidTy()) {
      exit_call = b.CreateCall(exhausted);
    } else {
      FunctionType* as_type = FunctionType::get(result, false);
      exit_call = b.CreateCall(
          as_type, ConstantExpr::getBitCast(cast<Constant>(exhausted.getCallee()),
                                            as_type->getPointerTo()));
    }
    exit_call->setDebugLoc(loc);
    exit_call->setTailCall(true);
    if (result->isVoidTy()) b.CreateRetVoid();
    else b.CreateRet(exit_call);

    b.SetInsertPoint(fuel_done);
    b.CreateStore(zero, fuel_tls_);
    b.CreateBr(signature);

    if (pending) {
      b.SetInsertPoint(keep_fuel);
      b.CreateStore(f, fuel_tls_);
      b.CreateBr(signature);
    }

    b.SetInsertPoint(signature);
    b.CreateCondBr(sig_due, take_sig, pending ? keep_sig : tail);

    b.SetInsertPoint(take_sig);
    if (opt_.plain_counter_updates)
      b.CreateStore(b.CreateXor(b.CreateLoad(i64_, sig_global), s), sig_global);
    else
      b.CreateAtomicRMW(AtomicRMWInst::Xor, sig_global, s, MaybeAlign(8),
                        AtomicOrdering::Monotonic);
    b.CreateStore(zero, sig_tls_);
    b.CreateBr(tail);

    if (pending) {
      b.SetInsertPoint(keep_sig);
      b.CreateStore(s, sig_tls_);
      b.CreateBr(tail);
    }
  }
}

// The commit's own first steps, done inline (registers form): a commit that finds
// nothing to commit (fuel accumulator below 1, signature accumulator 0) leaves every
// counter and accumulator as it is, so the call is made only when there is something.
// By then the function's pending charges have been flushed into the accumulators, so
// the check sees exactly what the commit would see. Common at the returns of functions
// that only call and return, whose callees have committed everything already.
void ModuleMeter::guardCommits(const std::vector<CallInst*>& commits) {
  for (CallInst* call : commits) {
    BasicBlock* bb = call->getParent();
    Instruction* ret = call->getNextNode();
    BasicBlock* tail = bb->splitBasicBlock(ret, bb->getName() + ".meter.ret");
    BasicBlock* slow =
        BasicBlock::Create(ctx_, bb->getName() + ".meter.commit", bb->getParent(), tail);
    bb->getTerminator()->eraseFromParent();
    IRBuilder<> b(call);
    Value* fuel = b.CreateLoad(i64_, fuel_tls_, "meter.fuel.acc");
    Value* sig = b.CreateLoad(i64_, sig_tls_, "meter.sig.acc");
    Value* something = b.CreateOr(b.CreateICmpSGT(fuel, ConstantInt::get(i64_, 0)),
                                  b.CreateICmpNE(sig, ConstantInt::get(i64_, 0)));
    call->removeFromParent();
    b.SetInsertPoint(bb);
    b.CreateCondBr(something, slow, tail);
    b.SetInsertPoint(slow);
    b.Insert(call);
    b.CreateBr(tail);
  }
}

bool ModuleMeter::run() {
  if (opt_.one_tls_block) {
    GlobalVariable* meter = threadMeter();
    Type* block = meter->getValueType();
    auto half = [&](uint64_t i) {
      Constant* idx[] = {ConstantInt::get(i64_, 0), ConstantInt::get(i64_, i)};
      return ConstantExpr::getInBoundsGetElementPtr(block, meter, idx);
    };
    fuel_tls_ = half(0);
    sig_tls_ = half(1);
  } else {
    fuel_tls_ = namedAccumulator("__thread_local_fuel_used");
    sig_tls_ = namedAccumulator("__thread_local_runtime_signature");
  }
  std::set<Function*> load_time = loadTimeFunctions();
  privatiseDiscardable();
  // Heap calls first: calls of the adapters need no flush of pending charges.
  if (opt_.heap) redirectHeap(load_time);
  for (Function& f : m_) {
    if (f.isDeclaration() || isRuntimeFunction(f.getName()) || load_time.count(&f) ||
        f.hasFnAttribute(Attribute::Naked))
      continue;
    instrument(f);
    instrumented_.insert(&f);
  }
  for (Function* f : instrumented_) {
    AttributeList attrs = f->getAttributes();
    dropPurity(attrs, ctx_);
    f->setAttributes(attrs);
  }
  for (Function& f : m_)
    for (BasicBlock& bb : f)
      for (Instruction& inst : bb)
        if (auto* call = dyn_cast<CallBase>(&inst)) {
          Function* callee = call->getCalledFunction();
          if (callee != nullptr && !instrumented_.count(callee)) continue;
          AttributeList attrs = call->getAttributes();
          dropPurity(attrs, ctx_);
          call->setAttributes(attrs);
        }
  return true;
}

}  // namespace

PreservedAnalyses MeterPass::run(Module& module, ModuleAnalysisManager& analyses) {
  FunctionAnalysisManager& functions =
      analyses.getResult<FunctionAnalysisManagerModuleProxy>(module).getManager();
  ModuleMeter(module, options_, functions).run();
  return PreservedAnalyses::none();
}

}  // namespace nuvo::meter
