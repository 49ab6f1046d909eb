/*
 * Checks the keyed hasher, from key derivation to its use in an unordered_map, and the solver that
 * refuses its calls. The seed tests rest on a literal key table, which is itself compared with
 * digits of pi computed here. The solver tests pass handles whose release hooks write to a Log, so
 * the order of release can be read back after the call. The fuel counter is shared by the whole
 * process and is filled before the first test runs.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "metering.h"
#include "seeded_hasher.hpp"
#include "vector_search/vector_maximize.hpp"

namespace {

namespace vm = nuvo_algorithms::vector_search::vector_maximize;
using nuvo_algorithms::HasherKeys;
using nuvo_algorithms::KeyedHash;
using nuvo_algorithms::seeded_hasher;
using ombrix::driver::safe::CudaContext;
using ombrix::driver::safe::CudaModule;
using ombrix::driver::safe::CudaStream;

// The algorithm library is metered: give this process a budget that cannot run out.
struct Budget : testing::Environment {
  void SetUp() override {
    __atomic_store_n(&__fuel_remaining, std::int64_t{1} << 60, __ATOMIC_RELAXED);
  }
};
// GoogleTest takes ownership of the environment. The variable exists so that registration happens
// during static initialization, before the tests start.
const auto* const budget = testing::AddGlobalTestEnvironment(new Budget);

constexpr HasherKeys kPiWords5to8 = {0x452821E638D01377ULL, 0xBE5466CF34E90C6CULL,
                                     0xC0AC29B7C97C50DDULL, 0x3F84D5B5B5470917ULL};

// Hexadecimal digits of pi's fraction computed here from scratch (Bailey-Borwein-Plouffe
// digit extraction), so that the words the hasher uses are checked against pi itself and
// not against a table typed twice.
double bbp_series(int j, int n) {
  // Yields the fractional part of 16^n times the sum of 1 / (16^k (8k + j)), which moves the
  // digits after position n to just behind the point.
  double s = 0;
  for (int k = 0; k <= n; ++k) {
    const std::uint64_t m = 8 * static_cast<std::uint64_t>(k) + j;
    // Square-and-multiply leaves r = 16^(n-k) mod m, enough because whole parts of 16^(n-k) / m
    // are dropped anyway. For n = 4, k = 2, j = 1, m is 17 and r is 256 mod 17 = 1. Starting from
    // 1 % m gives 0 when m is 1. With the words asked for here m stays below 1000, so b * b cannot
    // overflow.
    std::uint64_t r = 1 % m, b = 16 % m;
    for (int e = n - k; e > 0; e >>= 1, b = b * b % m)
      if (e & 1) r = r * b % m;
    s += static_cast<double>(r) / static_cast<double>(m);
    // Dropping the whole part each round keeps s below 1, so the double's precision goes to the
    // digits that matter.
    s -= static_cast<double>(static_cast<std::uint64_t>(s));
  }
  // Terms past n carry negative powers of 16 and need no modulus; thirty of them reach far below a
  // double's precision.
  double t = 1.0 / 16;
  for (int k = n + 1; k <= n + 30; ++k, t /= 16) s += t / (8.0 * k + j);
  return s - static_cast<double>(static_cast<std::uint64_t>(s));
}

// 64-bit word `w` (1-based) of pi's hexadecimal fraction.
std::uint64_t pi_word(int w) {
  std::uint64_t word = 0;
  for (int d = 16 * (w - 1); d < 16 * w; d += 4) {  // four reliable digits per extraction
    double x = 4 * bbp_series(1, d) - 2 * bbp_series(4, d) - bbp_series(5, d) - bbp_series(6, d);
    // The cast truncates toward zero, so a negative sum leaves x between -1 and 0; adding 1 then
    // gives the true fraction.
    x -= static_cast<double>(static_cast<long long>(x));
    if (x < 0) x += 1;
    // Scaling by 16^4 turns the next four digits into an integer: at d = 0, 0.14159 * 65536
    // truncates to 9279, which is 0x243F.
    word = (word << 16) | static_cast<std::uint64_t>(x * 65536.0);
  }
  return word;
}

TEST(SeededHasher, PiWordsAreThoseOfPi) {
  EXPECT_EQ(pi_word(1), 0x243F6A8885A308D3ULL);  // the word the numbering starts from
  for (int i = 0; i < 4; ++i) EXPECT_EQ(kPiWords5to8[i], pi_word(5 + i)) << "word " << 5 + i;
  const std::uint8_t zeros[32] = {};
  const HasherKeys keys = seeded_hasher(zeros);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(keys[i], pi_word(5 + i)) << "key " << i;
}

TEST(SeededHasher, ZeroSeedGivesPiWordsFiveToEight) {
  const std::uint8_t seed[32] = {};
  EXPECT_EQ(seeded_hasher(seed), kPiWords5to8);
}

struct SeedCase {
  int byte;  // which seed byte is set
  std::uint8_t value;
  int key;             // the only key that changes
  std::uint64_t xor_;  // by how much
};

class SeededHasherBytes : public testing::TestWithParam<SeedCase> {};

TEST_P(SeededHasherBytes, OneByteChangesOneKeyBigEndian) {
  std::uint8_t seed[32] = {};
  seed[GetParam().byte] = GetParam().value;
  const HasherKeys keys = seeded_hasher(seed);
  for (int i = 0; i < 4; ++i) {
    // Keys other than the named one must keep their zero-seed value. Byte 23 is 8 * 2 + 7, the
    // last byte of key 2, so 0x80 lands in its lowest eight bits.
    const std::uint64_t expected = kPiWords5to8[i] ^ (i == GetParam().key ? GetParam().xor_ : 0);
    EXPECT_EQ(keys[i], expected) << "key " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, SeededHasherBytes,
    testing::Values(SeedCase{0, 1, 0, 0x0100000000000000ULL},  // first byte: top of key 0
                    SeedCase{7, 0xff, 0, 0xffULL}, SeedCase{8, 1, 1, 0x0100000000000000ULL},
                    SeedCase{23, 0x80, 2, 0x80ULL}, SeedCase{31, 0x5a, 3, 0x5aULL}));

TEST(KeyedHash, DeterministicAndKeyed) {
  const KeyedHash a(kPiWords5to8), b(kPiWords5to8);
  HasherKeys other = kPiWords5to8;
  other[3] ^= 1;
  const KeyedHash c(other);
  // Lengths 0, 1, 7, 8, 17 and 100 reach the empty input, both forms of the short tail, the single
  // 8-byte load and the 16-byte loop.
  for (const std::string& s :
       {std::string(), std::string("a"), std::string("abcdefg"), std::string("abcdefgh"),
        std::string("0123456789abcdefX"), std::string(100, 'q')}) {
    EXPECT_EQ(a(s), b(s)) << s;
    EXPECT_NE(a(s), c(s)) << s;  // every key takes part, whatever the length
  }
  EXPECT_NE(a(std::uint64_t{7}), c(std::uint64_t{7}));
}

TEST(KeyedHash, LengthAndContentBothMatter) {
  const KeyedHash h(kPiWords5to8);
  std::unordered_set<std::uint64_t> seen;
  std::string s;
  // Up to 16 zero bytes load as the same zero words, so only the length folded in at the end can
  // tell these inputs apart.
  for (int n = 0; n < 64; ++n) {
    EXPECT_TRUE(seen.insert(h(s)).second) << "length " << n;  // "", "\0", "\0\0", ... differ
    s.push_back('\0');
  }
}

TEST(KeyedHash, FlippingOneInputBitFlipsAboutHalfTheOutput) {
  const KeyedHash h(kPiWords5to8);
  // Lengths 13 and 16 use two loads, overlapping at 13; 17 takes one loop round plus a one-byte
  // tail, and 40 takes two rounds plus 8 bytes.
  for (std::size_t len : {1, 8, 13, 16, 17, 40}) {
    std::string base(len, '\x5c');
    double total = 0;
    int trials = 0;
    for (std::size_t bit = 0; bit < len * 8; ++bit) {
      std::string flipped = base;
      flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
      total += __builtin_popcountll(h(base) ^ h(flipped));
      ++trials;
    }
    const double mean = total / trials;
    // Half of 64 output bits is 32. The bounds apply to the mean over all input bits, not to each
    // flip.
    EXPECT_GT(mean, 24.0) << len;
    EXPECT_LT(mean, 40.0) << len;
  }
}

TEST(KeyedHash, ServesAsUnorderedMapHasher) {
  // The hasher is passed in explicitly; a default-constructed one would run on zero keys.
  std::unordered_map<std::string, int, KeyedHash> m(16, KeyedHash(kPiWords5to8));
  for (int i = 0; i < 1000; ++i) m["key" + std::to_string(i)] = i;
  ASSERT_EQ(m.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(m.at("key" + std::to_string(i)), i);
  std::unordered_map<std::uint64_t, int, KeyedHash> ints(16, KeyedHash(kPiWords5to8));
  for (std::uint64_t i = 0; i < 1000; ++i) ints[i << 32] = 1;  // low bits all zero
  EXPECT_EQ(ints.size(), 1000u);
}

// --- vector_maximize ---

struct Log {
  std::vector<std::string> events;
  static void record(void* arg, const void* obj);
};
struct Tag {
  Log* log;
  const char* name;
};
void Log::record(void* arg, const void*) {
  auto* t = static_cast<Tag*>(arg);
  t->log->events.push_back(t->name);
}

enum class MapKind { Absent, Empty, Full };

class VectorMaximize : public testing::TestWithParam<MapKind> {};

// One pass hands over the last references and expects both releases before the call returns. The
// other passes copies, so the objects must survive with the test's own reference as the only one
// left.
TEST_P(VectorMaximize, RefusesAndReleasesStreamThenModule) {
  for (bool last_references : {false, true}) {
    // The log and tags are declared before the handles and so outlive them: in the copying pass
    // the hooks run at the end of the loop body and still use these addresses.
    Log log;
    Tag ts{&log, "stream"}, tm{&log, "module"};
    auto ctx = ombrix::Handle<CudaContext>::make(0, nullptr);
    auto stream = ombrix::Handle<CudaStream>::make(
        ctx, nullptr, ombrix::driver::safe::ReleaseHook{&Log::record, &ts});
    auto module = ombrix::Handle<CudaModule>::make(
        ctx, nullptr, ombrix::driver::safe::ReleaseHook{&Log::record, &tm});
    nuvo::HyperParameters map;
    if (GetParam() == MapKind::Full)
      map = nuvo::Json::parse(R"({"a":1,"b":[true,null]})").get<nuvo::HyperParameters>();
    const nuvo::HyperParameters* arg = GetParam() == MapKind::Absent ? nullptr : &map;

    nuvo_result r;
    if (last_references) {
      r = vm::solve_challenge(nullptr, {}, arg, std::move(module), std::move(stream), nullptr);
      EXPECT_EQ(log.events, (std::vector<std::string>{"stream", "module"}));
    } else {
      r = vm::solve_challenge(nullptr, {}, arg, module, stream, nullptr);
      EXPECT_EQ(stream.strong_count(), 1u);
      EXPECT_EQ(module.strong_count(), 1u);
      EXPECT_TRUE(log.events.empty());
    }
    // The refusal arrives as an error pointer inside the result; wrapping it gives access to its
    // text and to its cause, which must be null.
    nuvo::Error e(reinterpret_cast<nuvo_error*>(r));
    EXPECT_EQ(e.message(), "This algorithm is no longer compatible.");
    EXPECT_EQ(e.source(), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Maps, VectorMaximize,
                         testing::Values(MapKind::Absent, MapKind::Empty, MapKind::Full));

}  // namespace
