// The one channel from the plug-in's process to the runner. The plug-in shares that process
// with the runner's harness, so it can write into the channel too: the runner reads a
// small fixed set of framed messages, each bounded, each (but steps and warnings) at most
// once, and anything else (an unknown or malformed frame, a duplicate, bytes before the
// harness's greeting, an oversized message, a cut-off frame at the end) breaks the channel,
// and the run is refused.
//
// A frame is a 12-byte header {u32 magic, u16 type, u16 zero, u32 payload length}, in the
// machine's byte order (both ends are the same program), then the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nuvo_run::channel {

inline constexpr std::uint32_t kMagic = 0x4e56434bu;  // "NVCK"
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kCounterCount = 9;

enum class Type : std::uint16_t {
  Hello = 1,        // u32 version; the first frame
  Step = 2,         // u8 step, strictly increasing
  Containment = 3,  // JSON: what containment was applied (sent before the plug-in is loaded)
  Failure = 4,      // JSON: {stage, message, causes, refused, log}
  Module = 5,       // JSON: {algorithm_module, link_log}
  Counters = 6,     // u8 when, then the nine counters as u64
  Answer = 7,       // u64 count, then count u64 indexes: the last valid submission
  Result = 8,       // JSON: how the call ended
  Warning = 9,      // JSON: {text}
  HelpDone = 10,    // empty: help returned
};

// The harness's steps in the plug-in's process, in their order.
enum class Step : std::uint8_t {
  CreatingContext = 0,
  UploadingInstance = 1,
  LoadingPlugin = 2,
  ComposingModule = 3,
  CallingHelp = 4,
  CallingEntryPoint = 5,
  AfterCall = 6,
};
inline constexpr std::uint8_t kStepCount = 7;

enum class When : std::uint8_t { Before = 0, After = 1, Exit = 2 };

// Bounds of the variable messages.
inline constexpr std::size_t kMaxJsonBytes = 64 * 1024;
inline constexpr std::size_t kMaxWarnings = 16;

// One frame written whole (a retry loop over short writes). False when the reader is gone.
bool send(int fd, Type type, const void* payload, std::size_t size);
bool send_json(int fd, Type type, const nlohmann::json& body);

struct Message {
  Type type{};
  std::uint8_t code = 0;                // Step: the step; Counters: When
  nlohmann::json body;                  // the JSON messages
  std::vector<std::uint64_t> values;    // Counters: nine values; Answer: the indexes
};

class Reader {
 public:
  // `max_answer`: the most indexes an Answer may carry.
  explicit Reader(std::uint64_t max_answer) : max_answer_(max_answer) {}
  // Takes the next bytes; false once the channel is broken (then violation() says how,
  // and the rest is ignored).
  bool feed(const char* data, std::size_t size);
  // The writer's end is closed: a frame left unfinished breaks the channel.
  void finish();
  bool broken() const { return !violation_.empty(); }
  const std::string& violation() const { return violation_; }
  // The messages decoded since the last call.
  std::vector<Message> take();
  bool seen(Type t) const { return counts_[static_cast<std::size_t>(t)] > 0; }

 private:
  bool frame(std::uint16_t type, const char* payload, std::size_t size);
  bool refuse(std::string why);
  std::uint64_t max_answer_;
  std::string pending_;
  std::string violation_;
  std::vector<Message> out_;
  unsigned counts_[11] = {};
  bool counters_seen_[3] = {};
  int last_step_ = -1;
};

}  // namespace nuvo_run::channel
