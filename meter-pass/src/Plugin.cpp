// Pass-plugin entry: registers the metering pass at the end of the optimisation pipeline,
// so that inlined code is charged where it ends up and only the functions that remain
// commit. Load with -fpass-plugin=<this>; give options through -mllvm (load the plugin with
// -fplugin=<this> as well so that clang knows them when it parses -mllvm).
#include "MeterTransform.h"
#include "llvm/Config/llvm-config.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Passes/PassPlugin.h"
#include "llvm/Support/CommandLine.h"

using namespace llvm;

// Constructing this object registers the flag with LLVM's command-line parser as soon as the
// plugin is loaded, as with each option below. The default repeats Options::seed, and this copy is
// the one that counts, because currentOptions() overwrites the field.
static cl::opt<std::string> SeedOpt("nuvo-meter-seed",
                                    cl::desc("Build seed for the block signature constants"),
                                    cl::init("nuvo-0"));

// Takes the value "registers" or "direct"; the parser rejects other spellings, so currentOptions()
// can copy the result unchecked.
static cl::opt<nuvo::meter::Form> FormOpt(
    "nuvo-meter-form", cl::desc("How block charges reach the thread accumulators"),
    cl::values(clEnumValN(nuvo::meter::Form::Registers, "registers",
                          "keep pending charges in registers, flush before calls/returns"),
               clEnumValN(nuvo::meter::Form::Direct, "direct",
                          "update the accumulators in every block")),
    cl::init(nuvo::meter::Form::Registers));

// The switches from here to the separate-tls one are phrased negatively: absent means false, which
// currentOptions() inverts into an enabled feature.
static cl::opt<bool> NoHeapOpt("nuvo-meter-no-heap", cl::Hidden, cl::init(false),
                               cl::desc("overhead analysis: leave heap calls alone"));
static cl::opt<bool> NoCommitOpt("nuvo-meter-no-commit", cl::Hidden, cl::init(false),
                                 cl::desc("overhead analysis: insert no commits"));

static cl::opt<bool> NoInlineCommitOpt("nuvo-meter-no-inline-commit", cl::Hidden, cl::init(false),
                                       cl::desc("overhead analysis: call the commit at returns"));
static cl::opt<bool> LongConstantsOpt("nuvo-meter-long-constants", cl::Hidden, cl::init(false),
                                      cl::desc("overhead analysis: full 64-bit signature constants"));
static cl::opt<bool> NoMergeOpt("nuvo-meter-no-merge", cl::Hidden, cl::init(false),
                                cl::desc("overhead analysis: one charge in every priced block"));
static cl::opt<bool> NoOpaqueLoopsOpt("nuvo-meter-no-opaque-loops", cl::Hidden, cl::init(false),
                                      cl::desc("overhead analysis: leave loop fuel sums visible"));

static cl::opt<bool> SeparateTlsOpt("nuvo-meter-separate-tls", cl::Hidden, cl::init(false),
                                    cl::desc("overhead analysis: each accumulator by its name"));

// Unlike the switches above, this one is copied without inversion, so leaving it out keeps the
// atomic updates.
static cl::opt<bool> PlainUpdatesOpt(
    "nuvo-meter-plain-counter-updates", cl::Hidden, cl::init(false),
    cl::desc("overhead analysis (not thread-safe): inline commits without atomics"));

// Assigns every field of Options, so the defaults in the struct never reach the pass from here. A
// field added there needs its own flag and a line here, or it stays fixed at the struct's default.
static nuvo::meter::Options currentOptions() {
  nuvo::meter::Options o;
  o.seed = SeedOpt;
  o.form = FormOpt;
  o.heap = !NoHeapOpt;
  o.commits = !NoCommitOpt;
  o.inline_commit = !NoInlineCommitOpt;
  o.short_constants = !LongConstantsOpt;
  o.merge_charges = !NoMergeOpt;
  o.opaque_loop_fuel = !NoOpaqueLoopsOpt;
  o.one_tls_block = !SeparateTlsOpt;
  o.plain_counter_updates = PlainUpdatesOpt;
  return o;
}

// Clang looks this entry point up by its unmangled name, hence the C linkage. The loader compares
// the returned API version with its own before it runs the lambda that registers the callback.
extern "C" LLVM_ATTRIBUTE_WEAK PassPluginLibraryInfo llvmGetPassPluginInfo() {
  return {LLVM_PLUGIN_API_VERSION, "nuvo-meter", LLVM_VERSION_STRING, [](PassBuilder& pb) {
#if LLVM_VERSION_MAJOR >= 20
            // From LLVM 20 the callback takes a third parameter, the LTO phase. Phase and level
            // are both ignored, so the pass joins the pipeline wherever this extension point is
            // invoked.
            pb.registerOptimizerLastEPCallback(
                [](ModulePassManager& mpm, OptimizationLevel, ThinOrFullLTOPhase) {
                  // The options are read when the pipeline is built, after the command line has
                  // been parsed, and each MeterPass gets its own copy.
                  mpm.addPass(nuvo::meter::MeterPass(currentOptions()));
                });
#else
            pb.registerOptimizerLastEPCallback(
                [](ModulePassManager& mpm, OptimizationLevel) {
                  // Must stay the same as the call in the branch above, so that metering does not
                  // depend on the LLVM version.
                  mpm.addPass(nuvo::meter::MeterPass(currentOptions()));
                });
#endif
          }};
}
