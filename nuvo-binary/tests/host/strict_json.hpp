// A strict JSON recogniser written from the grammar alone, as a second opinion on the
// plug-in's reader: a text is one object, with only the four white-space characters
// around it, UTF-8 that is well formed (no overlong forms, no encoded surrogates, nothing
// past U+10FFFF), escaped surrogates only in high-low pairs, and no deeper nesting than
// the limit, and numbers within the range of a double. It accepts or refuses; it builds
// nothing.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>

namespace nuvo_test {

class StrictJson {
 public:
  StrictJson(std::string_view text, int max_depth) : s_(text), max_depth_(max_depth) {}

  bool object_text() {
    space();
    if (peek() != '{') return false;
    if (!value(0)) return false;
    space();
    return i_ == s_.size();
  }

 private:
  std::string_view s_;
  int max_depth_;
  std::size_t i_ = 0;

  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
  bool eat(char c) {
    if (peek() != static_cast<unsigned char>(c)) return false;
    ++i_;
    return true;
  }
  void space() {
    while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') ++i_;
  }
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  // `depth`: containers already open around this value.
  bool value(int depth) {
    switch (peek()) {
      case '{': return container(depth, '}', true);
      case '[': return container(depth, ']', false);
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  bool container(int depth, char close, bool object) {
    if (depth + 1 > max_depth_) return false;
    ++i_;
    space();
    if (eat(close)) return true;
    for (;;) {
      space();
      if (object) {
        if (peek() != '"' || !string()) return false;
        space();
        if (!eat(':')) return false;
        space();
      }
      if (!value(depth + 1)) return false;
      space();
      if (eat(close)) return true;
      if (!eat(',')) return false;
    }
  }

  bool digits() {
    const std::size_t start = i_;
    while (peek() >= '0' && peek() <= '9') ++i_;
    return i_ != start;
  }
  bool number() {
    const std::size_t first = i_;
    if (!number_grammar()) return false;
    // A number the grammar allows but no double can hold (1e400, a 400-digit integer) is
    // refused, as the plug-in's reader refuses it; one that underflows reads as a tiny or
    // zero value and stays accepted.
    const std::string digits_text(s_.substr(first, i_ - first));
    return !std::isinf(std::strtod(digits_text.c_str(), nullptr));
  }
  bool number_grammar() {
    eat('-');
    if (eat('0')) {
    } else if (peek() >= '1' && peek() <= '9') {
      digits();
    } else {
      return false;
    }
    if (eat('.') && !digits()) return false;
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    return true;
  }

  int hex4() {
    int v = 0;
    for (int k = 0; k < 4; ++k) {
      const int c = peek();
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return -1;
      v = v * 16 + d;
      ++i_;
    }
    return v;
  }

  // One UTF-8 sequence starting at a byte >= 0x80 (Unicode's table of well-formed forms).
  bool utf8() {
    const int b0 = peek();
    int n;
    int lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) n = 1;
    else if (b0 == 0xE0) n = 2, lo = 0xA0;
    else if (b0 >= 0xE1 && b0 <= 0xEC) n = 2;
    else if (b0 == 0xED) n = 2, hi = 0x9F;
    else if (b0 >= 0xEE && b0 <= 0xEF) n = 2;
    else if (b0 == 0xF0) n = 3, lo = 0x90;
    else if (b0 >= 0xF1 && b0 <= 0xF3) n = 3;
    else if (b0 == 0xF4) n = 3, hi = 0x8F;
    else return false;
    ++i_;
    for (int k = 0; k < n; ++k) {
      const int b = peek();
      if (b < (k == 0 ? lo : 0x80) || b > (k == 0 ? hi : 0xBF)) return false;
      ++i_;
    }
    return true;
  }

  bool string() {
    ++i_;  // the opening quote
    for (;;) {
      const int c = peek();
      if (c < 0x20) return false;  // end of text, or a control character
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c >= 0x80) {
        if (!utf8()) return false;
        continue;
      }
      ++i_;
      if (c != '\\') continue;
      const int e = peek();
      ++i_;
      switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          break;
        case 'u': {
          const int u = hex4();
          if (u < 0) return false;
          if (u >= 0xDC00 && u <= 0xDFFF) return false;  // a low half with no high half
          if (u >= 0xD800 && u <= 0xDBFF) {
            if (!eat('\\') || !eat('u')) return false;
            const int low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) return false;
          }
          break;
        }
        default: return false;
      }
    }
  }
};

inline bool strict_json_object(std::string_view text, int max_depth) {
  return StrictJson(text, max_depth).object_text();
}

}  // namespace nuvo_test
