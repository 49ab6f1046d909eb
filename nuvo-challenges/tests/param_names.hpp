// Readable names for value-parameterised cases. A case type gets a `label(const T&)` in
// its own namespace; NUVO_TEST_LABELLED(T) then gives it a PrintTo (the text CTest shows
// after "GetParam() =") and ByLabel{} names each instance "<index>_<label>" with every
// character other than a letter or digit turned into '_', so names stay valid and unique.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

namespace nuvo_test {

inline std::string identifier(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (keep) out += c;
    else if (out.empty() || out.back() != '_') out += '_';
    if (out.size() >= 48) break;
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out.empty() ? "empty" : out;
}

inline std::string param_name(std::size_t index, std::string_view label) {
  return std::to_string(index) + "_" + identifier(label);
}

// Labels of plain values.
inline std::string label(std::uint64_t v) { return std::to_string(v); }
inline std::string label(std::uint32_t v) { return std::to_string(v); }
inline std::string label(int v) { return std::to_string(v); }

struct ByLabel {
  template <class P>
  std::string operator()(const ::testing::TestParamInfo<P>& info) const {
    return param_name(info.index, label(info.param));
  }
};

template <class T>
std::string join(const T& values) {
  std::ostringstream out;
  bool first = true;
  for (const auto& v : values) {
    if (!first) out << ' ';
    out << v;
    first = false;
  }
  return out.str();
}

}  // namespace nuvo_test

#define NUVO_TEST_LABELLED(T) \
  [[maybe_unused]] void PrintTo(const T& c, std::ostream* os) { *os << label(c); }
