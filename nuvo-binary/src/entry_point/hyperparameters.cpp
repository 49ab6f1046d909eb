#include "hyperparameters.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include "metering_interface.hpp"

namespace nuvo::boundary {

namespace {

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Line and column (1-based) of byte `offset`, for fault reports.
std::string position_of(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + " (byte " +
         std::to_string(offset) + ")";
}

// Thrown by the reader's callback when an object or array would open level 128.
struct TooDeep {};

// Offset of the bracket that opens nesting level kMaxDepth + 1. Only called after the
// reader stopped there, so the text up to it is a valid prefix and strings are well formed.
std::size_t offset_of_excess_depth(std::string_view text) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxDepth) return i;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return text.size();
}

// Owns the host's buffer for the duration of the read; gives it up when the read ends,
// after the reader's storage (which lives in a scope nested inside this one).
struct TextBufferGuard {
  const nuvo_text& record;
  ~TextBufferGuard() { release_text_buffer(record); }
};

HyperParameters parse(std::string_view text) {
  // The reader takes a NUL byte for the end of its input and would accept whatever
  // follows one. No JSON text contains a NUL outside a string, and none inside one either
  // (control characters must be escaped there), so any NUL is a fault.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    throw Fault("hyperparameters: NUL byte at " + position_of(text, nul));
  }
  // The value must be an object: its first character other than the four JSON white
  // space characters is '{'. Checked before reading, so that no other value (nor a byte
  // order mark, which the reader would skip) is accepted.
  std::size_t first = 0;
  while (first < text.size() && is_space(static_cast<unsigned char>(text[first]))) ++first;
  if (first == text.size()) {
    throw Fault("hyperparameters: expected a JSON object, found end of input at " +
                position_of(text, first));
  }
  if (text[first] != '{') {
    throw Fault("hyperparameters: expected a JSON object ('{') at " + position_of(text, first));
  }

  auto limit_depth = [](int depth, Json::parse_event_t event, Json&) {
    // `depth` counts the containers already open around this one.
    if ((event == Json::parse_event_t::object_start ||
         event == Json::parse_event_t::array_start) &&
        depth >= kMaxDepth) {
      throw TooDeep{};
    }
    return true;
  };
  Json value;
  try {
    // Strict: after the value only white space may follow. Comments are not JSON.
    value = Json::parse(text.begin(), text.end(), limit_depth, /*allow_exceptions=*/true,
                        /*ignore_comments=*/false);
  } catch (const Json::parse_error& e) {
    throw Fault(std::string("hyperparameters: ") + e.what() + " (byte " +
                std::to_string(e.byte) + ")");
  } catch (const Json::out_of_range& e) {
    // A number no double can hold: the reader names the number, not where it stands, so
    // the report finds the first place the number's text appears.
    const std::string what = e.what();
    const std::size_t open = what.find('\''), close = what.rfind('\'');
    std::string at;
    if (open != std::string::npos && close > open + 1) {
      const std::size_t found = text.find(std::string_view(what).substr(open + 1, close - open - 1));
      if (found != std::string_view::npos) at = " at " + position_of(text, found);
    }
    throw Fault("hyperparameters: " + what + at);
  } catch (const TooDeep&) {
    throw Fault("hyperparameters: nesting deeper than " + std::to_string(kMaxDepth) +
                " levels at " + position_of(text, offset_of_excess_depth(text)));
  }
  return std::move(*value.get_ptr<Json::object_t*>());
}

}  // namespace

void release_text_buffer(const nuvo_text& record) noexcept {
  if (record.capacity != 0 && record.data != nullptr) {
    __nuvo_release(record.data, static_cast<std::size_t>(record.capacity), 1);
  }
}

HyperParameters read_hyperparameters(const nuvo_text& record) {
  TextBufferGuard buffer{record};
  if (record.length > record.capacity) {
    // Reading past what the host reserved would read memory that is not the text.
    throw Fault("hyperparameters: text length " + std::to_string(record.length) +
                " exceeds the buffer's capacity " + std::to_string(record.capacity));
  }
  if (record.data == nullptr && record.capacity != 0) {
    // A buffer with room but no address: the text cannot be read.
    throw Fault("hyperparameters: text buffer of capacity " + std::to_string(record.capacity) +
                " has no data pointer");
  }
  const char* data = record.length != 0 ? reinterpret_cast<const char*>(record.data) : "";
  return parse(std::string_view(data, static_cast<std::size_t>(record.length)));
}

}  // namespace nuvo::boundary
