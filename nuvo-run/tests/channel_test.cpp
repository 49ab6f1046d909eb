// The strict channel from the plug-in's process, and the sealed instance file: what each
// accepts, and every way of breaking them that the plug-in has.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "channel.hpp"
#include "instance_file.hpp"

namespace {
using nuvo_run::channel::Reader;
using nuvo_run::channel::Type;

// The header is 12 bytes in the machine's own byte order: magic at 0, type at 4, payload size at
// 8, with bytes 6 and 7 left zero. By default the size field holds the payload's real length; any
// `claimed` other than ~0u replaces it, so a frame can lie about its size.
std::string frame(Type type, const std::string& payload, std::uint32_t magic = nuvo_run::channel::kMagic,
                  std::uint32_t claimed = ~0u) {
  std::string f(12, '\0');
  const auto t = static_cast<std::uint16_t>(type);
  const std::uint32_t size = claimed == ~0u ? static_cast<std::uint32_t>(payload.size()) : claimed;
  std::memcpy(f.data(), &magic, 4);
  std::memcpy(f.data() + 4, &t, 2);
  std::memcpy(f.data() + 8, &size, 4);
  return f + payload;
}
std::string u32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string hello() { return frame(Type::Hello, u32(nuvo_run::channel::kVersion)); }
std::string step(std::uint8_t s) { return frame(Type::Step, std::string(1, static_cast<char>(s))); }
// One byte for when, then 72 bytes of value 1, which read back as 72 / 8 = 9 counters of
// 0x0101010101010101 each.
std::string counters(std::uint8_t when) { return frame(Type::Counters, std::string(1, static_cast<char>(when)) + std::string(72, '\1')); }
// The count and the number of values are separate so that they can disagree: answer(5, 3)
// announces five values but carries only 24 bytes of them.
std::string answer(std::uint64_t count, std::size_t values) {
  std::string p(reinterpret_cast<const char*>(&count), 8);
  return frame(Type::Answer, p + std::string(8 * values, '\0'));
}
std::string result() { return frame(Type::Result, R"({"ok":true})"); }

// The harness's own sequence of a call, as its process writes it.
std::string honest_call() {
  // Step 4 is left out on purpose of the sequence: the reader has to accept a gap in the step
  // numbers, though it refuses a step that goes back.
  return hello() + step(0) + step(1) + frame(Type::Containment, R"({"mode":"standard"})") + step(2) + step(3) +
         frame(Type::Module, R"({"link_log":""})") + step(5) + counters(0) + step(6) + counters(1) + answer(3, 3) +
         frame(Type::Warning, R"({"text":"w"})") + result();
}

TEST(Channel, TakesTheHarnessesSequenceWholeOrByteByByte) {
  for (bool bytewise : {false, true}) {
    Reader r(10);
    const std::string s = honest_call();
    // One byte per call splits each header and payload, so the reader must keep a partial frame
    // from one feed to the next.
    if (bytewise)
      for (char c : s) r.feed(&c, 1);
    else
      r.feed(s.data(), s.size());
    r.finish();
    EXPECT_FALSE(r.broken()) << r.violation();
    const auto m = r.take();
    ASSERT_EQ(m.size(), 13u);  // the greeting is not passed on
    // Positions count from the first message after the greeting: 6 is step(5), 7 the counters
    // before, 10 the answer and 12 the result.
    EXPECT_EQ(m[6].type, Type::Step);
    EXPECT_EQ(m[6].code, 5);
    EXPECT_EQ(m[7].values.size(), 9u);
    EXPECT_EQ(m[7].values[0], 0x0101010101010101u);
    EXPECT_EQ(m[10].values.size(), 3u);
    EXPECT_EQ(m[12].body["ok"], true);
  }
}

struct Broken {
  const char* name;
  std::string stream;
  // A part of the violation's text, not the whole of it.
  const char* reason;
};
class BrokenChannel : public testing::TestWithParam<Broken> {};
TEST_P(BrokenChannel, IsRefusedSayingHow) {
  // The 10 bounds the values of an answer, which is why answer(11, 11) is refused as oversized
  // even though its count is true.
  Reader r(10);
  r.feed(GetParam().stream.data(), GetParam().stream.size());
  // A truncated stream shows only once the end is announced: "cut_off" keeps 15 bytes, the whole
  // header and 3 of the 11 payload bytes, which could still be a frame in progress.
  r.finish();
  ASSERT_TRUE(r.broken());
  EXPECT_NE(r.violation().find(GetParam().reason), std::string::npos) << r.violation();
  // Once broken, nothing more is taken.
  const std::string more = result();
  EXPECT_FALSE(r.feed(more.data(), more.size()));
}
// "oversized_json" claims 1 GiB and sends no payload, so the reader must refuse it on the header
// alone; waiting for the payload would end as "cut off" instead. The names become test names, so
// they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Streams, BrokenChannel,
    testing::Values(
        Broken{"junk_first", "{\"event\":\"result\"}\n" + hello(), "not a frame"},
        Broken{"junk_between", hello() + step(0) + "x" + step(1), "not a frame"},
        Broken{"message_before_greeting", step(0) + hello(), "before the harness's greeting"},
        Broken{"second_greeting", hello() + hello(), "duplicate"},
        Broken{"duplicate_result", hello() + result() + result(), "duplicate"},
        Broken{"duplicate_answer", hello() + answer(1, 1) + answer(1, 1), "duplicate"},
        Broken{"unknown_type", hello() + frame(static_cast<Type>(77), ""), "unknown message"},
        Broken{"oversized_json", hello() + frame(Type::Result, "", nuvo_run::channel::kMagic, 1u << 30), "oversized"},
        Broken{"answer_too_long", hello() + answer(11, 11), "oversized"},
        Broken{"answer_count_lies", hello() + answer(5, 3), "malformed answer"},
        Broken{"step_backwards", hello() + step(3) + step(2), "out of order"},
        Broken{"step_unknown", hello() + step(9), "out of order"},
        Broken{"counters_twice", hello() + counters(0) + counters(0), "counters out of place"},
        Broken{"after_without_before", hello() + counters(1), "counters out of place"},
        Broken{"exit_after_after", hello() + counters(0) + counters(1) + counters(2), "counters out of place"},
        Broken{"not_json", hello() + frame(Type::Result, "ok"), "not a JSON object"},
        Broken{"json_array", hello() + frame(Type::Failure, "[1]"), "not a JSON object"},
        Broken{"cut_off", hello() + result().substr(0, 15), "cut off"},
        Broken{"wrong_version", frame(Type::Hello, u32(99)), "another version"}),
    [](const testing::TestParamInfo<Broken>& i) { return std::string(i.param.name); });

TEST(Channel, BoundsTheWarnings) {
  Reader r(1);
  std::string s = hello();
  // Exactly kMaxWarnings warnings must pass; the bound is crossed by the next one.
  for (std::size_t i = 0; i < nuvo_run::channel::kMaxWarnings; ++i) s += frame(Type::Warning, "{}");
  r.feed(s.data(), s.size());
  EXPECT_FALSE(r.broken()) << r.violation();
  const std::string one_more = frame(Type::Warning, "{}");
  r.feed(one_more.data(), one_more.size());
  EXPECT_TRUE(r.broken());
}

TEST(Channel, SendFramesWhatTheReaderTakes) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const std::uint32_t v = nuvo_run::channel::kVersion;
  ASSERT_TRUE(nuvo_run::channel::send(p[1], Type::Hello, &v, 4));
  // Nothing reads the pipe until both sends have returned, so the two frames together must fit in
  // its buffer (64 KiB by default on Linux), or this send would block forever.
  ASSERT_TRUE(nuvo_run::channel::send_json(p[1], Type::Failure, {{"message", std::string(200000, 'x')}}));
  ::close(p[1]);
  std::string bytes;
  char buf[4096];
  // The loop ends only because the write end is closed first; while it stayed open, read would
  // wait instead of returning 0.
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<std::size_t>(n));
  ::close(p[0]);
  Reader r(1);
  r.feed(bytes.data(), bytes.size());
  r.finish();
  ASSERT_FALSE(r.broken()) << r.violation();
  const auto m = r.take();
  ASSERT_EQ(m.size(), 1u);
  // A text too long for one message is cut, never the frame.
  const std::string message = m[0].body["message"];
  EXPECT_LT(message.size(), nuvo_run::channel::kMaxJsonBytes);
  EXPECT_NE(message.find("(cut)"), std::string::npos);
}

// ---- the sealed instance ----

TEST(InstanceFile, IsReadBackAsWrittenAndCannotBeChanged) {
  const int fd = nuvo_run::create_instance_fd();
  // One query and three database vectors of dimension 2: 1 * 2 = 2 floats and 3 * 2 = 6.
  const std::vector<float> db = {1, 2, 3, 4, 5, 6}, qs = {7, 8};
  nuvo_challenges::vector_search::Seed seed{};
  seed[0] = 42;
  // An empty string means success. Writing also seals the file, since the view below refuses an
  // unsealed one.
  ASSERT_EQ(nuvo_run::write_instance(fd, seed, 1, 2, 3, db, qs), "");
  const nuvo_run::InstanceView view(fd);
  ASSERT_EQ(view.error(), "");
  EXPECT_EQ(view.header().num_queries, 1u);
  EXPECT_EQ(view.header().database_size, 3u);
  EXPECT_EQ(view.header().seed[0], 42);
  EXPECT_EQ(std::vector<float>(view.database().begin(), view.database().end()), db);
  EXPECT_EQ(std::vector<float>(view.queries().begin(), view.queries().end()), qs);
  // What a plug-in holding the descriptor could try: every way is shut.
  const float zero = 0;
  EXPECT_LT(::pwrite(fd, &zero, sizeof zero, 100), 0);
  EXPECT_NE(::ftruncate(fd, 4), 0);
  EXPECT_NE(::ftruncate(fd, 1 << 20), 0);
  EXPECT_EQ(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
  EXPECT_NE(::fcntl(fd, F_ADD_SEALS, 0), 0);  // F_SEAL_SEAL: not even a new seal
  // Reading through a shared mapping must still work, but the mapping must not become writable
  // afterwards.
  void* ro = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(ro, MAP_FAILED);
  EXPECT_NE(::mprotect(ro, 4096, PROT_READ | PROT_WRITE), 0);
  ::munmap(ro, 4096);
  ::close(fd);
}

TEST(InstanceFile, AnUnsealedOrShortFileIsRefused) {
  const int fd = nuvo_run::create_instance_fd();
  // The new file is both unsealed and empty, so this also fixes the order of the checks: seals
  // first, then length.
  EXPECT_NE(nuvo_run::InstanceView(fd).error().find("not sealed"), std::string::npos);
  // Sealed while still empty, the file passes the first check and fails on its length.
  ASSERT_EQ(::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL), 0);
  EXPECT_NE(nuvo_run::InstanceView(fd).error().find("too short"), std::string::npos);
  ::close(fd);
}

}  // namespace
