/*
 * Encodes messages into length-prefixed frames on a descriptor and decodes them again from a byte
 * stream that may arrive in arbitrary pieces. On the reading side, feed() buffers bytes and checks
 * each header, frame() checks the payload against what came before and queues a Message, and
 * take() hands the queue over. Every failed check goes through refuse(), after which the Reader
 * accepts no more input. The owner calls finish() once after the last feed().
 */
#include "channel.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fd_io.hpp"

namespace nuvo_run::channel {
using nlohmann::json;

namespace {
struct Header {
  std::uint32_t magic;
  std::uint16_t type;
  std::uint16_t zero;
  std::uint32_t size;
};
// The struct is copied to and from the stream as raw bytes, so padding would change the format: 4
// + 2 + 2 + 4 = 12.
static_assert(sizeof(Header) == 12);

constexpr std::size_t kCountersBytes = 1 + 8 * kCounterCount;

// The largest payload a type may carry (before its own checks), or 0 for an unknown type.
std::size_t max_payload(std::uint16_t type, std::uint64_t max_answer) {
  switch (static_cast<Type>(type)) {
    case Type::Hello: return 4;
    case Type::Step: return 1;
    case Type::Counters: return kCountersBytes;
    case Type::Answer: return 8 + 8 * max_answer;
    case Type::HelpDone: return 0;
    case Type::Containment: case Type::Failure: case Type::Module: case Type::Result: case Type::Warning:
      return kMaxJsonBytes;
  }
  return 0;
}
// Keeps the type a valid index into counts_, which has 11 slots. max_payload() cannot stand in for
// this test, as it gives 0 for HelpDone too.
bool known(std::uint16_t type) { return type >= 1 && type <= 10; }
}  // namespace

bool send(int fd, Type type, const void* payload, std::size_t size) {
  std::string frame(sizeof(Header) + size, '\0');
  const Header h{kMagic, static_cast<std::uint16_t>(type), 0, static_cast<std::uint32_t>(size)};
  std::memcpy(frame.data(), &h, sizeof h);
  if (size) std::memcpy(frame.data() + sizeof h, payload, size);
  return write_exact(fd, frame.data(), frame.size());
}

bool send_json(int fd, Type type, const json& body) {
  std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > kMaxJsonBytes) {
    // Only texts the harness passes on (logs, messages) grow: cut them, never the frame.
    json cut = body;
    // Only top-level strings are cut, each to 8192 bytes. A cut may split a multi-byte character,
    // which the replace handler then turns into U+FFFD instead of throwing.
    for (auto& [k, v] : cut.items())
      if (v.is_string() && v.get_ref<const std::string&>().size() > kMaxJsonBytes / 8)
        v = v.get<std::string>().substr(0, kMaxJsonBytes / 8) + "... (cut)";
    text = cut.dump(-1, ' ', false, json::error_handler_t::replace);
    // Many strings, nested text or escaping can still exceed the bound, so a tiny marker object
    // goes out instead.
    if (text.size() > kMaxJsonBytes) text = json{{"cut", true}}.dump();
  }
  return send(fd, type, text.data(), text.size());
}

bool Reader::refuse(std::string why) {
  // The first reason stays. It must not be empty, since broken() tests this string.
  if (violation_.empty()) violation_ = std::move(why);
  pending_.clear();
  pending_.shrink_to_fit();
  return false;
}

bool Reader::feed(const char* data, std::size_t size) {
  if (broken()) return false;
  pending_.append(data, size);
  std::size_t at = 0;
  while (pending_.size() - at >= sizeof(Header)) {
    Header h;
    std::memcpy(&h, pending_.data() + at, sizeof h);
    if (h.magic != kMagic || h.zero != 0) return refuse("bytes that are not a frame of the harness");
    if (!known(h.type)) return refuse("an unknown message (type " + std::to_string(h.type) + ")");
    // Judged from the header alone, before the payload arrives, so an oversized length never makes
    // pending_ grow to hold it.
    if (h.size > max_payload(h.type, max_answer_))
      return refuse("an oversized message (type " + std::to_string(h.type) + ", " + std::to_string(h.size) +
                    " bytes)");
    // With 20 bytes pending and a size of 10, only 8 payload bytes are there: the frame waits for
    // the next feed().
    if (pending_.size() - at - sizeof h < h.size) break;
    // On failure refuse() has already emptied pending_, so `at` no longer fits it and the erase
    // below must be skipped.
    if (!frame(h.type, pending_.data() + at + sizeof h, h.size)) return false;
    at += sizeof h + h.size;
  }
  pending_.erase(0, at);
  return true;
}

void Reader::finish() {
  if (!broken() && !pending_.empty()) refuse("a message cut off at the end");
}

// Messages queued before a violation are still handed out.
std::vector<Message> Reader::take() { return std::exchange(out_, {}); }

bool Reader::frame(std::uint16_t type_number, const char* p, std::size_t n) {
  const Type type = static_cast<Type>(type_number);
  unsigned& count = counts_[type_number];
  if (type != Type::Hello && counts_[static_cast<std::size_t>(Type::Hello)] == 0)
    return refuse("a message before the harness's greeting");
  const bool repeatable = type == Type::Step || type == Type::Warning || type == Type::Counters;
  if (!repeatable && count > 0) return refuse("a duplicate message (type " + std::to_string(type_number) + ")");
  if (type == Type::Warning && count >= kMaxWarnings) return refuse("too many warnings");
  // Counted before the payload is checked, so seen() is also true for a type whose payload is then
  // refused.
  ++count;
  Message m;
  m.type = type;
  switch (type) {
    case Type::Hello: {
      std::uint32_t version = 0;
      if (n != 4) return refuse("a malformed greeting");
      std::memcpy(&version, p, 4);
      if (version != kVersion) return refuse("a greeting of another version");
      return true;  // nothing to pass on
    }
    case Type::Step: {
      if (n != 1) return refuse("a malformed step");
      const auto step = static_cast<std::uint8_t>(p[0]);
      // Steps may be skipped but not repeated: after 2, 5 is accepted, then 4 is refused.
      if (step >= kStepCount || static_cast<int>(step) <= last_step_) return refuse("a step out of order");
      last_step_ = step;
      m.code = step;
      break;
    }
    case Type::Counters: {
      if (n != kCountersBytes) return refuse("malformed counters");
      const auto when = static_cast<std::uint8_t>(p[0]);
      // The range test comes first because `when` indexes a three-element array.
      if (when > 2 || counters_seen_[when]) return refuse("counters out of place");
      // Counters at the process's end only stand for those after the call when these never came.
      if (when == static_cast<std::uint8_t>(When::Exit) && counters_seen_[1]) return refuse("counters out of place");
      if (when == static_cast<std::uint8_t>(When::After) && !counters_seen_[0]) return refuse("counters out of place");
      counters_seen_[when] = true;
      m.code = when;
      m.values.resize(kCounterCount);
      std::memcpy(m.values.data(), p + 1, 8 * kCounterCount);
      break;
    }
    case Type::Answer: {
      std::uint64_t k = 0;
      if (n < 8) return refuse("a malformed answer");
      std::memcpy(&k, p, 8);
      // The bound on k comes first: a k of 2^61 would wrap 8 + 8 * k to 8 and match an 8-byte
      // payload.
      if (k > max_answer_ || n != 8 + 8 * k) return refuse("a malformed answer");
      m.values.resize(k);
      if (k) std::memcpy(m.values.data(), p + 8, 8 * k);
      break;
    }
    case Type::HelpDone:
      break;
    default: {
      // With exceptions off, bad or empty text gives a discarded value, tested next.
      m.body = json::parse(p, p + n, nullptr, false);
      if (m.body.is_discarded() || !m.body.is_object()) return refuse("a message that is not a JSON object");
      break;
    }
  }
  out_.push_back(std::move(m));
  return true;
}

}  // namespace nuvo_run::channel
