// Runs clang with the metering plugin on small sources and checks the IR it produces.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Compiled {
  int status = -1;
  std::string output;  // IR text on success, diagnostics otherwise
};

Compiled compile_uncached(const std::string& input, const std::string& extra) {
  const std::string plugin = NUVO_TEST_PLUGIN;
  static int serial = 0;  // tests may run in parallel processes: one file per compile
  const std::string out = ::testing::TempDir() + "/meter_pass_test_" +
                          std::to_string(getpid()) + "_" + std::to_string(serial++) + ".ll";
  std::remove(out.c_str());
  std::string cmd = std::string(NUVO_TEST_CLANG) + " -std=c++20 -x " +
                    (input.ends_with(".c") ? "c" : "c++") + " -O2 -fsized-deallocation" +
                    " -fplugin=" + plugin + " -fpass-plugin=" + plugin + " " + extra +
                    " -S -emit-llvm -o " + out + " " + NUVO_TEST_INPUTS + "/" + input +
                    " 2>&1";
  if (input.ends_with(".c")) cmd.replace(cmd.find("-std=c++20"), 10, "-std=c11");
  Compiled c;
  FILE* pipe = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  std::string diag;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) diag.append(buf, n);
  int st = pclose(pipe);
  c.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  if (c.status != 0) {
    c.output = diag;
    return c;
  }
  FILE* f = std::fopen(out.c_str(), "r");
  while (f && (n = fread(buf, 1, sizeof buf, f)) > 0) c.output.append(buf, n);
  if (f) std::fclose(f);
  std::remove(out.c_str());
  return c;
}

// Same input and flags give the same IR (the determinism test checks this on purpose with
// the uncached variant), so the table tests share one compilation per flag set.
const Compiled& compile(const std::string& input, const std::string& extra) {
  static std::map<std::string, Compiled> cache;
  const std::string key = input + "|" + extra;
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, compile_uncached(input, extra)).first;
  return it->second;
}

// Defined functions of an IR module: name -> body lines.
std::map<std::string, std::vector<std::string>> functions(const std::string& ir) {
  std::map<std::string, std::vector<std::string>> result;
  std::istringstream in(ir);
  std::string line, current;
  static const std::regex def(R"(^define [^@]*@("?[^"(]+"?)\()");
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, def)) {
      current = m[1];
      result[current].push_back(line);
    } else if (!current.empty()) {
      if (line == "}") current.clear();
      else result[current].push_back(line);
    }
  }
  return result;
}

// Static initialisers run while the library loads and stay unmetered.
bool is_load_time(const std::string& name) {
  return name.find("_GLOBAL__sub_I") != std::string::npos ||
         name.find(".load_time") != std::string::npos ||
         name.find("__cxx_global_var_init") != std::string::npos;
}

size_t count(const std::vector<std::string>& body, const std::string& needle) {
  size_t n = 0;
  for (const auto& l : body) n += l.find(needle) != std::string::npos;
  return n;
}

class ShapesTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    c_ = compile("shapes.cpp", std::string("-mllvm -nuvo-meter-form=") + GetParam());
    ASSERT_EQ(c_.status, 0) << c_.output;
    fns_ = functions(c_.output);
    ASSERT_FALSE(fns_.empty());
  }
  Compiled c_;
  std::map<std::string, std::vector<std::string>> fns_;
};

// Label of the block that starts at body line `i` ("37:  ; preds = ..." -> "37").
std::string label_at(const std::string& line) {
  static const std::regex label(R"(^([A-Za-z0-9_.$-]+):)");
  std::smatch m;
  return std::regex_search(line, m, label) ? m[1].str() : std::string();
}

// The thread accumulators as metered code addresses them: the two halves of one 16-byte
// thread-local block (fuel, then signature).
const std::string kFuelAcc =
    "getelementptr inbounds ([2 x i64], [2 x i64]* @__thread_local_meter, i64 0, i64 0)";
const std::string kSigAcc =
    "getelementptr inbounds ([2 x i64], [2 x i64]* @__thread_local_meter, i64 0, i64 1)";

std::string regex_quote(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// How the return at body line `i` is committed: "call" when the commit call is right
// before it, "inline" when the commit's sequence is inlined in front of it (registers form):
// the return starts a block that the commit's signature step (atomic XOR into the
// signature, accumulator reset) branches to, and the function also subtracts from the
// budget and calls the exhaustion exit; "" if neither.
std::string commit_before_return(const std::vector<std::string>& body, size_t i) {
  const std::string commit = "call void @__commit_tls()";
  if (i > 0 && body[i - 1].find(commit) != std::string::npos) return "call";
  if (i == 0) return "";
  const std::string ret_label = label_at(body[i - 1]);
  if (ret_label.empty()) return "";
  static const std::regex reset_sig("store i64 0, i64\\* " + regex_quote(kSigAcc) + ",");
  static const std::regex xor_sig(R"(= atomicrmw xor i64\* @__runtime_signature, i64 %)");
  bool signature_step = false;
  for (size_t j = 2; j < body.size(); ++j)
    if (body[j] == "  br label %" + ret_label && std::regex_search(body[j - 1], reset_sig) &&
        std::regex_search(body[j - 2], xor_sig))
      signature_step = true;
  if (!signature_step) return "";
  if (count(body, "atomicrmw sub i64* @__fuel_remaining") == 0 ||
      count(body, "@__nuvo_fuel_exhausted") == 0)
    return "";
  return "inline";
}

// The inline commit's exit when the budget runs out: a jump (tail call) to the runtime's
// exhaustion exit, which prints the signature and ends the process.
// (called with the function's own result type, so the return after it is the call's).
bool is_exit_jump(const std::string& line) {
  return line.find("tail call ") != std::string::npos &&
         line.find("@__nuvo_fuel_exhausted") != std::string::npos;
}

// Stores of computed values an inline commit makes when the function has charges pending
// at its return: both accumulators on the exhausting exit, and each accumulator on the
// path where it has nothing due (the flush alone).
constexpr size_t kPendingCommitStores = 4;

TEST_P(ShapesTest, EveryReturnIsPrecededByACommit) {
  const bool registers = std::string(GetParam()) == "registers";
  size_t guarded = 0;
  for (const auto& [name, body] : fns_) {
    if (name.starts_with("__nuvo_") || is_load_time(name)) continue;
    for (size_t i = 0; i < body.size(); ++i) {
      if (body[i].find("  ret ") != 0) continue;
      // The return behind the jump to the exhaustion exit (which never returns) is never
      // reached; it is there so that the exit can be a jump.
      if (registers && i > 0 && is_exit_jump(body[i - 1])) continue;
      const std::string how = commit_before_return(body, i);
      // The straightforward form calls the commit before every return; the registers
      // form does the commit's steps inline.
      EXPECT_EQ(how, registers ? "inline" : "call") << name << ": " << body[i];
      guarded += how == "inline";
    }
  }
  if (registers) EXPECT_GT(guarded, 5u);
}

TEST(RegistersForm, CommitGuardTestsBothAccumulators) {
  // The inline commit reads both accumulators and does each step when its accumulator
  // holds something: the budget subtraction for fuel of at least 1, the signature XOR for
  // any signature bit.
  auto regs = functions(compile("shapes.cpp", "-mllvm -nuvo-meter-form=registers").output);
  const auto& body = regs["empty_function"];
  ASSERT_FALSE(body.empty());
  auto loads = [&](const std::string& tls) {
    size_t n = 0;
    for (const auto& l : body) n += l.find("= load i64") != std::string::npos && l.find(tls + ",") != std::string::npos;
    return n;
  };
  EXPECT_EQ(loads(kFuelAcc), 1u);
  EXPECT_EQ(loads(kSigAcc), 1u);
  EXPECT_EQ(count(body, "icmp sgt i64"), 1u);
  EXPECT_EQ(count(body, "icmp ne i64"), 1u);
  EXPECT_EQ(count(body, "atomicrmw sub i64* @__fuel_remaining"), 1u);
  EXPECT_EQ(count(body, "atomicrmw xor i64* @__runtime_signature"), 1u);
  // The budget goes below zero exactly when the subtraction's result does.
  EXPECT_EQ(count(body, "icmp slt i64"), 1u);
  // Nothing pending, nothing to flush: no store before the first test, and the only stores
  // are the exhausting exit's (both accumulators as the out-of-line commit would leave
  // them) and the two resets after committing.
  size_t guard = 0;
  while (guard < body.size() && body[guard].find("br i1 ") == std::string::npos) ++guard;
  ASSERT_LT(guard, body.size());
  for (size_t i = 0; i < guard; ++i) EXPECT_EQ(body[i].find("store "), std::string::npos) << body[i];
  EXPECT_EQ(count(body, "store i64"), 4u);
  EXPECT_EQ(count(body, "call void @__commit_tls()"), 0u);
}

TEST_P(ShapesTest, NoTailCallIsLeft) {
  // Except the inline commit's own jump to the exhaustion exit, made after the commit.
  static const std::regex tail(R"(\b(tail|musttail) call\b)");
  for (const auto& [name, body] : fns_)
    if (!is_load_time(name))
      for (const auto& l : body)
        if (!is_exit_jump(l))
          EXPECT_FALSE(std::regex_search(l, tail)) << name << ": " << l;
}

TEST_P(ShapesTest, BlocksWithWorkAreCharged) {
  for (const char* name : {"leaf", "hot_loop", "loop_with_call", "early_returns", "thrower"}) {
    ASSERT_TRUE(fns_.count(name)) << name;
    EXPECT_GE(count(fns_[name], "store i64 %"), 1u) << name;
    EXPECT_GE(count(fns_[name], kFuelAcc), 1u) << name;
    EXPECT_GE(count(fns_[name], kSigAcc), 1u) << name;
  }
}

TEST_P(ShapesTest, CallAndReturnOnlyFunctionCarriesNoChargeButCommits) {
  ASSERT_TRUE(fns_.count("empty_function"));
  const auto& body = fns_["empty_function"];
  EXPECT_EQ(count(body, " = add i64"), 0u);
  EXPECT_EQ(count(body, " = xor i64"), 0u);
  if (std::string(GetParam()) == "registers") {
    EXPECT_EQ(count(body, "atomicrmw sub i64* @__fuel_remaining"), 1u);
    EXPECT_EQ(count(body, "atomicrmw xor i64* @__runtime_signature"), 1u);
  } else {
    EXPECT_EQ(count(body, "store i64"), 0u);
    EXPECT_EQ(count(body, "call void @__commit_tls()"), 1u);
  }
}

TEST_P(ShapesTest, RuntimeFunctionsAndStaticInitialisersAreNotInstrumented) {
  ASSERT_TRUE(fns_.count("__nuvo_runtime_like"));
  EXPECT_EQ(count(fns_["__nuvo_runtime_like"], "__commit_tls"), 0u);
  EXPECT_EQ(count(fns_["__nuvo_runtime_like"], "@__thread_local_"), 0u);
  size_t load_time = 0;
  for (const auto& [name, body] : fns_)
    if (is_load_time(name)) {
      ++load_time;
      EXPECT_EQ(count(body, "__commit_tls"), 0u) << name;
      EXPECT_EQ(count(body, "@__thread_local_"), 0u) << name;
      EXPECT_EQ(count(body, "@__nuvo_heap_"), 0u) << name;
    }
  EXPECT_GE(load_time, 1u);
}

TEST_P(ShapesTest, DiscardableBodiesBecomePrivateCopies) {
  static const std::regex shared(R"(^define (linkonce|linkonce_odr|weak|weak_odr|available_externally) )");
  size_t internal_templates = 0;
  for (const auto& [name, body] : fns_) {
    EXPECT_FALSE(std::regex_search(body[0], shared)) << body[0];
    EXPECT_EQ(body[0].find(" comdat"), std::string::npos) << body[0];
    if (name.find("_Z5twice") != std::string::npos || name.find("weak_hook") != std::string::npos) {
      EXPECT_NE(body[0].find("define internal"), std::string::npos) << body[0];
      ++internal_templates;
    }
  }
  EXPECT_GE(internal_templates, 3u);  // twice<int>, twice<double>, weak_hook
}

TEST_P(ShapesTest, HeapCallsGoThroughTheMeteredInterface) {
  static const std::regex direct(
      R"(@(malloc|calloc|realloc|free|aligned_alloc|posix_memalign|_Znwm|_Znam|_ZdlPv|_ZdaPv)[A-Za-z0-9_]*\()");
  for (const auto& [name, body] : fns_)
    for (const auto& l : body)
      if (!is_load_time(name) &&
          (l.find("call ") != std::string::npos || l.find("invoke ") != std::string::npos))
        EXPECT_FALSE(std::regex_search(l, direct)) << name << ": " << l;
  const auto& heap = fns_["heap_calls"];
  for (const char* adapter :
       {"@__nuvo_heap_malloc(", "@__nuvo_heap_realloc(", "@__nuvo_heap_calloc(",
        "@__nuvo_heap_free(", "@__nuvo_heap_new(", "@__nuvo_heap_new_aligned(",
        "@__nuvo_heap_delete_aligned(", "@__nuvo_heap_new_nothrow("})
    EXPECT_GE(count(heap, adapter), 1u) << adapter;
}

TEST_P(ShapesTest, InstrumentedFunctionsLoseMemoryPurity) {
  // `leaf` is pure before metering; afterwards it writes the accumulators.
  const std::string& first = fns_["leaf"][0];
  std::smatch m;
  ASSERT_TRUE(std::regex_search(first, m, std::regex(R"(#(\d+) \{)")));
  std::regex group("^attributes #" + m[1].str() + " = \\{([^}]*)\\}");
  std::istringstream in(c_.output);
  std::string line;
  bool found = false;
  while (std::getline(in, line))
    if (std::regex_search(line, m, group)) {
      found = true;
      for (const char* attr : {"readnone", "readonly", "willreturn", "nosync"})
        EXPECT_EQ(m[1].str().find(attr), std::string::npos) << line;
    }
  EXPECT_TRUE(found);
}

INSTANTIATE_TEST_SUITE_P(Forms, ShapesTest, ::testing::Values("registers", "direct"));

TEST(RegistersForm, HotLoopWithoutCallsTouchesTheAccumulatorsOnlyAtTheEnd) {
  auto direct = functions(compile("shapes.cpp", "-mllvm -nuvo-meter-form=direct").output);
  auto regs = functions(compile("shapes.cpp", "-mllvm -nuvo-meter-form=registers").output);
  // Direct: every charged block of the loop stores to the accumulators. Registers: only
  // the inline commit's stores at the return (none inside the loop).
  EXPECT_EQ(count(regs["hot_loop"], "store i64 %"), kPendingCommitStores);
  EXPECT_GT(count(direct["hot_loop"], "store i64 %"), 2u);
}

TEST(RegistersForm, LibraryCallsThatCannotRunMeteredCodeNeedNoFlush) {
  auto regs = functions(compile("shapes.cpp", "-mllvm -nuvo-meter-form=registers").output);
  ASSERT_TRUE(regs.count("sealed_calls") && regs.count("open_calls"));
  // strlen/strcmp neither unwind nor run other code: the loop's charges stay pending
  // until the return, where the inline commit takes them. A call that may run anything is
  // preceded by a flush in every round.
  EXPECT_EQ(count(regs["sealed_calls"], "store i64 %"), kPendingCommitStores);
  EXPECT_GE(count(regs["sealed_calls"], "call i64 @strlen("), 1u);
  EXPECT_GT(count(regs["open_calls"], "store i64 %"), 2u);
}

TEST(MustTail, IsACompileErrorWithAClearMessage) {
  const Compiled& c = compile("musttail.c", "");
  EXPECT_NE(c.status, 0);
  EXPECT_NE(c.output.find("musttail call in metered code"), std::string::npos) << c.output;
  EXPECT_NE(c.output.find("forwards"), std::string::npos) << c.output;
}

std::set<std::string> signature_constants(const std::string& ir) {
  std::set<std::string> out;
  static const std::regex x(R"(xor i64 %[0-9a-z.]+, (-?[0-9]+))");
  for (auto it = std::sregex_iterator(ir.begin(), ir.end(), x); it != std::sregex_iterator(); ++it)
    out.insert((*it)[1]);
  return out;
}

TEST(Determinism, SameSeedSameConstantsOtherSeedOtherConstants) {
  const std::string a = compile_uncached("shapes.cpp", "-mllvm -nuvo-meter-seed=alpha").output;
  const std::string b = compile_uncached("shapes.cpp", "-mllvm -nuvo-meter-seed=alpha").output;
  const std::string c = compile_uncached("shapes.cpp", "-mllvm -nuvo-meter-seed=beta").output;
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a, b);
  auto sa = signature_constants(a), sc = signature_constants(c);
  EXPECT_GT(sa.size(), 10u);
  EXPECT_EQ(sa.size(), sc.size());
  std::vector<std::string> common;
  std::set_intersection(sa.begin(), sa.end(), sc.begin(), sc.end(), std::back_inserter(common));
  EXPECT_TRUE(common.empty());
}

}  // namespace
