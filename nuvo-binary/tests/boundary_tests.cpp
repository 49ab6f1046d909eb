// The plug-in seen from a host: loaded with dlopen, driven through its exports only.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <ostream>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/plugin_host.hpp"
#include "host/strict_json.hpp"
#include "seed_hash.h"

extern "C" std::int64_t __curr_memory_usage;  // the test program's own (interpose_globals)
extern "C" std::int64_t __fuel_remaining;

namespace {

using nuvo_test::absent_text;
using nuvo_test::DeviceObjects;
using nuvo_test::error_chain;
using nuvo_test::error_message;
using nuvo_test::make_text;
using nuvo_test::PluginHost;
using nuvo_test::release_error;
using nuvo_test::SolutionRecorder;

constexpr int boundary_depth_limit = 127;  // the outer object is level 1
constexpr const char* kPanic = "Panic occurred calling solve_challenge";
constexpr const char* kIncompatible = "This algorithm is no longer compatible.";

PluginHost& product() {
  static PluginHost host(NUVO_PLUGIN_PATH);
  return host;
}
PluginHost& probe() {
  static PluginHost host(NUVO_PROBE_PLUGIN_PATH);
  return host;
}

struct CallOutcome {
  nuvo_result result;
  std::vector<std::string> submissions;
};

// One call with fresh references of the objects' module and stream.
CallOutcome call(PluginHost& host, DeviceObjects& dev, nuvo_text text) {
  SolutionRecorder rec;
  rec.host = &host;
  const nuvo_result r = host.entry_point(nullptr, &rec, &SolutionRecorder::ops, &text,
                                         dev.module_ref(), dev.stream_ref(), nullptr);
  return {r, rec.submissions};
}

std::string nested(int levels) {
  // The outer object is level 1; the rest are arrays: {"a":[[...]]}
  return "{\"a\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

// ---------------------------------------------------------------------------------
// What the algorithm receives.

struct MapCase {
  const char* name;
  std::string text;
  const char* seen;  // the map as the probe algorithm reports it
};

void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

class ReceivedMap : public testing::TestWithParam<MapCase> {};

TEST_P(ReceivedMap, AlgorithmGetsTheOrderedMap) {
  DeviceObjects dev;
  auto out = call(probe(), dev, make_text(GetParam().text, 3));
  EXPECT_EQ(out.result, NUVO_OK) << error_message(out.result);
  ASSERT_EQ(out.submissions.size(), 1u);
  EXPECT_EQ(out.submissions[0], GetParam().seen ? std::string(GetParam().seen) : GetParam().text);
  release_error(out.result);
  // The fuzz target's second reader agrees.
  EXPECT_TRUE(nuvo_test::strict_json_object(GetParam().text, boundary_depth_limit));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ReceivedMap,
    testing::Values(
        MapCase{"empty_object", "{}", "{}"},
        MapCase{"keys_sorted", " \t\r\n {\"b\": 1, \"a\": 2}\n", "{\"a\":2,\"b\":1}"},
        MapCase{"last_duplicate_wins", "{\"a\":1,\"a\":2}", "{\"a\":2}"},
        MapCase{"byte_order_not_locale", "{\"\xc3\xa9\":0,\"Z\":1,\"a\":2}",
                "{\"Z\":1,\"a\":2,\"\xc3\xa9\":0}"},
        MapCase{"nested_values", "{\"x\":[null,true,1.5,\"s\",{\"k\":-3}]}",
                "{\"x\":[null,true,1.5,\"s\",{\"k\":-3}]}"},
        // All four white-space characters may follow the closing brace, and nothing else.
        MapCase{"four_spaces_after", "{\"a\":1} \t\n\r", "{\"a\":1}"},
        // An escaped NUL is a string's character, not a NUL byte in the text.
        MapCase{"escaped_nul_in_string", "{\"a\":\"x\\u0000y\"}", "{\"a\":\"x\\u0000y\"}"},
        MapCase{"depth_127", nested(127), nullptr},
        MapCase{"number_below_double", "{\"x\":1e-400}", "{\"x\":0.0}"}),
    [](const auto& info) { return std::string(info.param.name); });


TEST(Hyperparameters, AbsentMapAndNoBufferReleased) {
  DeviceObjects dev;
  const std::int64_t before = probe().curr_memory();
  auto out = call(probe(), dev, absent_text());
  EXPECT_EQ(out.result, NUVO_OK);
  ASSERT_EQ(out.submissions.size(), 1u);
  EXPECT_EQ(out.submissions[0], "absent");
  EXPECT_EQ(probe().curr_memory(), before);
}

TEST(Hyperparameters, BufferReleasedBeforeTheAlgorithmRuns) {
  DeviceObjects dev;
  constexpr std::size_t kSlack = 1 << 20;  // dwarfs anything the reading allocates
  SolutionRecorder rec;
  rec.host = &probe();
  nuvo_text text = make_text("{}", kSlack);
  const std::int64_t before = probe().curr_memory();
  const nuvo_result r = probe().entry_point(nullptr, &rec, &SolutionRecorder::ops, &text,
                                            dev.module_ref(), dev.stream_ref(), nullptr);
  EXPECT_EQ(r, NUVO_OK);
  ASSERT_EQ(rec.memory_at_submit.size(), 1u);
  EXPECT_LT(rec.memory_at_submit[0], before - static_cast<std::int64_t>(kSlack / 2));
  EXPECT_EQ(probe().curr_memory(), before - static_cast<std::int64_t>(kSlack + 2));
}

TEST(Hyperparameters, DeepNestingLimit) {
  for (int levels : {126, 127, 128, 129, 1000}) {
    for (bool objects : {false, true}) {
      std::string text;
      if (objects) {
        for (int i = 0; i < levels; ++i) text += "{\"k\":";
        text += "0";
        text += std::string(levels, '}');
      } else {
        text = nested(levels);
      }
      DeviceObjects dev;
      auto out = call(probe(), dev, make_text(text));
      if (levels <= 127) {
        EXPECT_EQ(out.result, NUVO_OK) << levels;
        ASSERT_EQ(out.submissions.size(), 1u);
        EXPECT_EQ(out.submissions[0], text) << levels;  // the input is already compact
      } else {
        EXPECT_EQ(error_message(out.result), kPanic) << levels;
        EXPECT_TRUE(out.submissions.empty()) << levels;
      }
      release_error(out.result);
    }
  }
}

// ---------------------------------------------------------------------------------
// Malformed texts: the panic error, no algorithm call, and buffer, module, stream
// released by the boundary, in that order.

struct BadText {
  const char* name;
  std::string text;
  std::size_t slack;
};

void PrintTo(const BadText& c, std::ostream* os) { *os << c.name; }

class MalformedText : public testing::TestWithParam<BadText> {};

TEST_P(MalformedText, PanicErrorAndEverythingReleased) {
  for (PluginHost* host : {&probe(), &product()}) {
    DeviceObjects dev;
    nuvo_text text = make_text(GetParam().text, GetParam().slack);
    const std::int64_t capacity = static_cast<std::int64_t>(text.capacity);
    const std::int64_t before = host->curr_memory();
    // The host gives up its own references: the call's are the last ones.
    auto m = dev.module_ref(), s = dev.stream_ref();
    dev.module.reset();
    dev.stream.reset();
    SolutionRecorder rec;
    dev.log.watch(host->curr_memory_address());
    testing::internal::CaptureStderr();
    const nuvo_result r =
        host->entry_point(nullptr, &rec, &SolutionRecorder::ops, &text, m, s, nullptr);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error_message(r), kPanic);
    EXPECT_TRUE(rec.submissions.empty());
    EXPECT_EQ(dev.log.events(), (std::vector<std::string>{"module", "stream"}));
    // The reader's storage and the text buffer were gone before the module went (the
    // error value is only made after the handles are released).
    const std::vector<std::int64_t> at_release = dev.log.watched();
    ASSERT_EQ(at_release.size(), 2u);
    EXPECT_EQ(at_release[0], before - capacity) << "reader storage or buffer still held";
    EXPECT_EQ(at_release[1], at_release[0]) << "nothing is released between module and stream";
    EXPECT_NE(report.find("hyperparameters"), std::string::npos) << report;
    EXPECT_NE(report.find("column"), std::string::npos) << report;  // the position
    release_error(r);
    EXPECT_EQ(host->curr_memory(), before - capacity);
  }
  // The fuzz target's second reader agrees.
  EXPECT_FALSE(nuvo_test::strict_json_object(GetParam().text, boundary_depth_limit));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MalformedText,
    testing::Values(BadText{"empty", "", 4}, BadText{"capacity_zero", "", 0},
                    BadText{"three_spaces", "   ", 0}, BadText{"null", "null", 0},
                    BadText{"array", "[]", 0}, BadText{"trailing_letter", "{}x", 0},
                    BadText{"only_comma", "{,}", 0}, BadText{"byte_order_mark", "\xEF\xBB\xBF{}", 0},
                    BadText{"vertical_tab", "\v{}", 0}, BadText{"comment", "{}//", 0},
                    BadText{"unclosed", "{\"a\":1", 0}, BadText{"bad_utf8", "{\"\xff\":1}", 0},
                    BadText{"two_objects", "{} {}", 0}, BadText{"depth_128", nested(128), 0},
                    // The reader would stop at a NUL and take what precedes it as the text.
                    BadText{"nul_after_object", std::string("{}\0x", 4), 0},
                    BadText{"nul_last", std::string("{}\0", 3), 0},
                    BadText{"nul_then_brace", std::string("{\"a\":1}\0{", 9), 0},
                    BadText{"nul_first", std::string("\0{}", 3), 0},
                    BadText{"nul_in_string", std::string("{\"a\0\":1}", 8), 0},
                    BadText{"number_past_double", "{\"x\":[null,true,3.5e3333]}", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Hyperparameters, LengthBeyondCapacityIsRefused) {
  DeviceObjects dev;
  nuvo_text text = make_text("{}", 0);
  text.length = 4096;  // a host bug: reading it would run off the buffer
  const std::int64_t before = probe().curr_memory();
  testing::internal::CaptureStderr();
  auto out = call(probe(), dev, text);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(error_message(out.result), kPanic);
  EXPECT_TRUE(out.submissions.empty());
  release_error(out.result);
  EXPECT_EQ(probe().curr_memory(), before - 2);
}

TEST(Hyperparameters, NulByteIsRefusedWithItsPosition) {
  DeviceObjects dev;
  testing::internal::CaptureStderr();
  auto out = call(probe(), dev, make_text(std::string("{\"a\":1}\n\0", 9), 0));
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(error_message(out.result), kPanic);
  EXPECT_TRUE(out.submissions.empty());
  EXPECT_NE(report.find("NUL byte at line 2, column 1 (byte 8)"), std::string::npos) << report;
  release_error(out.result);
}

// A buffer that claims room but has no address: refused before anything reads it, and
// nothing is released (there is no block to give back).
TEST(Hyperparameters, NullDataWithCapacityIsRefused) {
  for (std::uint64_t length : {2u, 0u}) {
    DeviceObjects dev;
    nuvo_text text{2, nullptr, length};
    const std::int64_t before = probe().curr_memory();
    testing::internal::CaptureStderr();
    auto out = call(probe(), dev, text);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error_message(out.result), kPanic) << "length " << length;
    EXPECT_TRUE(out.submissions.empty());
    EXPECT_NE(report.find("no data pointer"), std::string::npos) << report;
    release_error(out.result);
    EXPECT_EQ(probe().curr_memory(), before);
  }
}

// ---------------------------------------------------------------------------------
// The algorithm's results and faults.

TEST(Algorithm, ProductAnswersIncompatibleForAnyMap) {
  for (const char* t : {"", "{}", "{\"a\":[1,2,{\"b\":null}]}"}) {
    DeviceObjects dev;
    nuvo_text text = *t ? make_text(t) : absent_text();
    const std::int64_t capacity = *t ? static_cast<std::int64_t>(text.capacity) : 0;
    const std::int64_t before = product().curr_memory();
    auto out = call(product(), dev, text);
    EXPECT_EQ(error_chain(out.result), std::vector<std::string>{kIncompatible}) << t;
    EXPECT_EQ(dev.stream.strong_count(), 1u);
    EXPECT_EQ(dev.module.strong_count(), 1u);
    release_error(out.result);
    EXPECT_EQ(product().curr_memory(), before - capacity) << t;
  }
}

TEST(Algorithm, LastReferencesDestroyStreamThenModule) {
  DeviceObjects dev;
  auto m = dev.module_ref(), s = dev.stream_ref();
  EXPECT_EQ(dev.module.strong_count(), 2u);
  dev.module.reset();
  dev.stream.reset();
  nuvo_text text = absent_text();
  const nuvo_result r = product().entry_point(nullptr, nullptr, nullptr, &text, m, s, nullptr);
  EXPECT_EQ(error_message(r), kIncompatible);
  // Both gone, the stream first; the context outlives both (the host still holds it).
  EXPECT_EQ(dev.log.events(), (std::vector<std::string>{"stream", "module"}));
  EXPECT_EQ(dev.context.strong_count(), 1u);
  release_error(r);
}

TEST(Algorithm, ErrorChainPassesThroughUnchanged) {
  DeviceObjects dev;
  auto out = call(probe(), dev, make_text("{\"error\":1}"));
  EXPECT_EQ(error_chain(out.result), (std::vector<std::string>{"probe outer", "probe inner"}));
  release_error(out.result);
}

TEST(Algorithm, FaultBecomesThePanicErrorAndReleasesTheMap) {
  DeviceObjects dev;
  // Warm up so one-time allocations do not count.
  release_error(call(probe(), dev, make_text("{\"fault\":1}")).result);
  nuvo_text text = make_text("{\"fault\":[1,2,3,\"a long string that needs the heap\"]}");
  const auto capacity = static_cast<std::int64_t>(text.capacity);
  const std::int64_t before = probe().curr_memory();
  testing::internal::CaptureStderr();
  auto out = call(probe(), dev, text);
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(error_message(out.result), kPanic);
  EXPECT_EQ(out.submissions.size(), 1u);  // the algorithm did run
  EXPECT_NE(report.find("the probe was asked to fault"), std::string::npos) << report;
  EXPECT_EQ(dev.stream.strong_count(), 1u);
  EXPECT_EQ(dev.module.strong_count(), 1u);
  release_error(out.result);
  EXPECT_EQ(probe().curr_memory(), before - capacity);
}

// ---------------------------------------------------------------------------------
// Counters and threads.

// The same call after the host left its heap in different states (free chunks of other
// sizes, blocks held across the call): the plug-in's heap figures are the same, since they
// count what the plug-in asked for, not the chunks the shared allocator handed out.
TEST(Counters, SameCallGivesTheSameHeapFiguresWhateverTheHostAllocatedBefore) {
  PluginHost& host = product();
  DeviceObjects dev;
  const auto* total = static_cast<const std::uint64_t*>(host.symbol("__total_memory_usage"));
  ASSERT_NE(total, nullptr);
  std::string text = "{";
  for (int i = 0; i < 400; ++i)
    text += (i ? ",\"key " : "\"key ") + std::to_string(i) + "\":[" + std::to_string(i * 7) +
            ",\"a text value long enough for the heap\"]";
  text += "}";
  release_error(call(host, dev, make_text(text)).result);  // one-time allocations
  std::vector<std::pair<std::int64_t, std::uint64_t>> seen;
  for (int history = 0; history < 6; ++history) {
    std::vector<void*> held;
    for (int i = 0; i < 300 * history; ++i)
      held.push_back(std::malloc(1 + static_cast<std::size_t>(i * 53 % (97 + 400 * history))));
    for (std::size_t i = 0; i < held.size(); i += 2) std::free(std::exchange(held[i], nullptr));
    nuvo_text record = make_text(text);
    const std::int64_t curr0 = host.curr_memory();
    const std::uint64_t total0 = __atomic_load_n(total, __ATOMIC_RELAXED);
    auto out = call(host, dev, record);
    // What the returned error holds and what the call asked for in all, buffer aside.
    seen.emplace_back(host.curr_memory() - curr0 + static_cast<std::int64_t>(record.capacity),
                      __atomic_load_n(total, __ATOMIC_RELAXED) - total0);
    release_error(out.result);
    for (void* p : held) std::free(p);
  }
  EXPECT_GT(seen.front().first, 0);
  EXPECT_GT(seen.front().second, text.size());
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].first, seen.front().first) << "history " << i;
    EXPECT_EQ(seen[i].second, seen.front().second) << "history " << i;
  }
}

TEST(Counters, ManyCallsOnSeveralThreadsMoveMemoryOnlyByBuffersAndErrors) {
  PluginHost& host = product();
  DeviceObjects dev;
  const std::vector<std::string> texts = {"{}", "{\"k\":[1,2,3]}", "   ", "{\"b\":1,\"a\":2}",
                                          "[]", "{\"long key that is heap allocated\":\"v\"}"};
  // What one returned error value of each kind weighs, measured once.
  auto weigh = [&](std::string_view t) {
    nuvo_text text = make_text(t);
    const std::int64_t before = host.curr_memory();
    testing::internal::CaptureStderr();
    auto out = call(host, dev, text);
    testing::internal::GetCapturedStderr();
    const std::int64_t w = host.curr_memory() - before + static_cast<std::int64_t>(text.capacity);
    release_error(out.result);
    return w;
  };
  const std::int64_t incompatible = weigh("{}"), panic = weigh("[]");
  EXPECT_GT(incompatible, 0);
  EXPECT_GT(panic, 0);

  constexpr int kThreads = 4, kCalls = 200;
  std::vector<std::vector<nuvo_result>> results(kThreads);
  std::atomic<std::int64_t> capacities{0}, expected_errors{0};
  const std::int64_t before = host.curr_memory();
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        const std::string& s = texts[(i + t) % texts.size()];
        nuvo_text text = make_text(s, i % 7);
        capacities += static_cast<std::int64_t>(text.capacity);
        auto out = call(host, dev, text);
        expected_errors += error_message(out.result) == kPanic ? panic : incompatible;
        results[t].push_back(out.result);
      }
    });
  }
  for (auto& th : threads) th.join();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(host.curr_memory() - before, expected_errors.load() - capacities.load());
  for (auto& v : results)
    for (nuvo_result r : v) release_error(r);
  EXPECT_EQ(host.curr_memory() - before, -capacities.load());
  EXPECT_EQ(dev.stream.strong_count(), 1u);
  EXPECT_EQ(dev.module.strong_count(), 1u);
}

TEST(Counters, HostDefinitionsDoNotInterpose) {
  PluginHost& host = product();
  EXPECT_NE(host.curr_memory_address(), &__curr_memory_usage);
  DeviceObjects dev;
  const std::int64_t before = host.curr_memory();
  auto out = call(host, dev, make_text("{}", 62));
  release_error(out.result);
  EXPECT_EQ(host.curr_memory(), before - 64);  // the plug-in counted in its own counter
  EXPECT_EQ(__curr_memory_usage, 424242);       // and left the host's alone
  EXPECT_EQ(__fuel_remaining, 31337);
}

TEST(Counters, EveryExportResolves) {
  for (const char* name : nuvo_test::kExportNames) {
    EXPECT_NE(product().symbol(name), nullptr) << name;
  }
}

// ---------------------------------------------------------------------------------
// Metering seen from the host: the boundary's work is charged and committed.

struct Counters {
  std::int64_t fuel;
  std::uint64_t signature;
};
Counters read_counters(PluginHost& host) {
  return {host.fuel_remaining(),
          __atomic_load_n(static_cast<std::uint64_t*>(host.symbol("__runtime_signature")),
                          __ATOMIC_RELAXED)};
}

TEST(Metering, EachCallIsChargedAndCommittedBeforeItReturns) {
  PluginHost& host = product();
  DeviceObjects dev;
  auto one_call = [&](std::string_view t) {
    testing::internal::CaptureStderr();
    release_error(call(host, dev, make_text(t)).result);
    testing::internal::GetCapturedStderr();
  };
  const std::string small = "{\"a\":1}";
  std::string large = "{\"a\":[";
  for (int i = 0; i < 200; ++i) large += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  large += "]}";
  one_call(small);  // warm-up: one-time initialisation does not count below
  const Counters c0 = read_counters(host);
  one_call(small);
  const Counters c1 = read_counters(host);
  one_call(small);
  const Counters c2 = read_counters(host);
  // Everything was committed by the time the calls returned: the host sees it all.
  EXPECT_GT(c0.fuel - c1.fuel, 0);
  EXPECT_NE(c1.signature, c0.signature);
  // The same blocks the same number of times: the same fuel, and the same signature
  // change, which a second XOR takes back out.
  EXPECT_EQ(c0.fuel - c1.fuel, c1.fuel - c2.fuel);
  EXPECT_EQ(c2.signature, c0.signature);
  // Reading the hyperparameters is metered work: a longer text costs more.
  one_call(large);
  const Counters c3 = read_counters(host);
  EXPECT_GT(c2.fuel - c3.fuel, 10 * (c0.fuel - c1.fuel));
  // A malformed text's fault path is metered and committed too.
  one_call("{,}");
  EXPECT_LT(read_counters(host).fuel, c3.fuel);
}

// Runs `body` in a child with standard output on a pipe; its output and how it ended.
struct ChildOutcome {
  int status;
  std::string out;
};
template <class Body>
ChildOutcome in_child(Body body) {
  std::fflush(stdout);
  int fds[2];
  if (pipe(fds) != 0) return {-1, {}};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    body();
    std::fflush(stdout);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {status, out};
}

TEST(Metering, HelpIsChargedAndCommitted) {
  PluginHost& host = product();
  const ChildOutcome c = in_child([&] {
    const Counters before = read_counters(host);
    host.help();
    const Counters after = read_counters(host);
    std::printf("charged=%d\n", after.fuel < before.fuel && after.signature != before.signature);
  });
  EXPECT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0);
  EXPECT_EQ(c.out, "No help information available.\ncharged=1\n");
}

TEST(Metering, RunningOutOfFuelDuringACallEndsTheProcessWith87) {
  PluginHost& host = product();
  DeviceObjects dev;
  for (std::int64_t budget : {std::int64_t{0}, std::int64_t{-1000}, std::int64_t{5}}) {
    const ChildOutcome c = in_child([&] {
      __atomic_store_n(static_cast<std::int64_t*>(host.symbol("__fuel_remaining")), budget,
                       __ATOMIC_RELAXED);
      auto out = call(host, dev, make_text("{\"a\":[1,2,3]}"));
      std::printf("returned %d\n", out.result != NUVO_OK);
    });
    ASSERT_TRUE(WIFEXITED(c.status)) << budget;
    EXPECT_EQ(WEXITSTATUS(c.status), 87) << budget;
    // Only the out-of-fuel line: the call never returned.
    static const std::regex line("^\nRuntime signature: [0-9]+\n$");
    EXPECT_TRUE(std::regex_match(c.out, line)) << budget << ": " << c.out;
  }
}

TEST(Metering, CountersStartAtTheirLoadTimeValues) {
  // A private copy of the library, so that this load is its first one in the process.
  const std::string copy = testing::TempDir() + "/nuvo_load_values_" + std::to_string(getpid()) + ".so";
  {
    std::ifstream in(NUVO_PLUGIN_PATH, std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
  }
  const ChildOutcome c = in_child([&] {
    void* lib = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) _exit(2);
    for (const char* name : nuvo_test::kExportNames) {
      if (name[0] != '_') continue;  // the functions
      std::printf("%s=%llu\n", name,
                  static_cast<unsigned long long>(*static_cast<std::uint64_t*>(dlsym(lib, name))));
    }
  });
  std::remove(copy.c_str());
  ASSERT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0) << c.out;
  const std::string expected =
      "__fuel_remaining=10000\n__runtime_signature=" +
      std::to_string(nuvo::metering::initial_signature(NUVO_BUILD_SEED)) +
      "\n__curr_memory_usage=0\n__max_memory_usage=0\n__total_memory_usage=0\n"
      "__ombrix_fuel_used=0\n__ombrix_runtime_signature=0\n"
      "__ombrix_device_memory_used=0\n__ombrix_host_memory_used=0\n";
  EXPECT_EQ(c.out, expected);
  EXPECT_NE(nuvo::metering::initial_signature(NUVO_BUILD_SEED), 0u);
}

// ---------------------------------------------------------------------------------
// help.

TEST(Help, WritesTheExactLine) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    product().help();
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(out, "No help information available.\n");
}

enum class BrokenStdout { Closed, Full };
void PrintTo(BrokenStdout b, std::ostream* os) { *os << (b == BrokenStdout::Closed ? "closed" : "full"); }
class HelpFailure : public testing::TestWithParam<BrokenStdout> {};

TEST_P(HelpFailure, AbortsWithTheReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PluginHost& host = product();
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        if (GetParam() == BrokenStdout::Closed) {
          close(1);
        } else {
          const int fd = open("/dev/full", O_WRONLY);
          dup2(fd, 1);
        }
        host.help();
        std::_Exit(0);
      },
      testing::KilledBySignal(SIGABRT), "panic in a function that cannot unwind");
}

INSTANTIATE_TEST_SUITE_P(Stdout, HelpFailure,
                         testing::Values(BrokenStdout::Closed, BrokenStdout::Full),
                         [](const auto& info) {
                           return std::string(info.param == BrokenStdout::Closed ? "closed" : "dev_full");
                         });

}  // namespace
