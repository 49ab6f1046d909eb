#include "finalize_object.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "nuvo/vector_search_kernels.h"

namespace nuvo_run {
namespace {

constexpr std::string_view kPtxTag = "; /* " NUVO_GPU_FUEL_BUDGET_TAG " */";
constexpr std::size_t kHexDigits = 16;
constexpr std::size_t kTagBytes = NUVO_GPU_FUEL_BUDGET_TAG_BYTES;

// The tag as it sits in the host object: the text, NUL-padded to its record width.
std::string sim_tag() {
  std::string t(NUVO_GPU_FUEL_BUDGET_TAG);
  t.resize(kTagBytes, '\0');
  return t;
}

// Every offset at which `needle` starts in `hay`.
std::vector<std::size_t> occurrences(std::string_view hay, std::string_view needle) {
  std::vector<std::size_t> at;
  for (std::size_t p = hay.find(needle); p != std::string_view::npos; p = hay.find(needle, p + 1))
    at.push_back(p);
  return at;
}

// Offset of the budget's 8 (host object) or 16 hex (PTX) bytes, or npos with `why`.
std::size_t budget_slot(const std::vector<char>& object, FinalizeForm form, std::string* why) {
  const std::string_view bytes(object.data(), object.size());
  if (form == FinalizeForm::SimObject) {
    const std::vector<std::size_t> at = occurrences(bytes, sim_tag());
    if (at.size() != 1) {
      *why = "the finalize object holds the GPU fuel budget's record " + std::to_string(at.size()) +
             " times (expected once: is it the runner's finalize object?)";
      return std::string_view::npos;
    }
    if (at[0] + kTagBytes + sizeof(std::uint64_t) > bytes.size()) {
      *why = "the finalize object ends inside the GPU fuel budget's record";
      return std::string_view::npos;
    }
    return at[0] + kTagBytes;
  }
  // PTX: "0x" and 16 hex digits, then the tag. A patched object has other digits, so the
  // tag is what is looked for.
  const std::vector<std::size_t> at = occurrences(bytes, kPtxTag);
  if (at.size() != 1) {
    *why = "the finalize PTX holds the GPU fuel budget's immediate " + std::to_string(at.size()) +
           " times (expected once: is it the runner's finalize object?)";
    return std::string_view::npos;
  }
  const std::size_t digits = at[0] >= kHexDigits + 2 ? at[0] - kHexDigits : std::string_view::npos;
  if (digits == std::string_view::npos || bytes.substr(digits - 2, 2) != "0x" ||
      !std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(digits), bytes.begin() + static_cast<std::ptrdiff_t>(at[0]),
                   [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
    *why = "the finalize PTX's GPU fuel budget is not a 64-bit hex immediate";
    return std::string_view::npos;
  }
  return digits;
}

bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '%'; }
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

}  // namespace

std::vector<char> finalize_object_with_budget(std::vector<char> object, FinalizeForm form,
                                              std::uint64_t budget, std::string* why) {
  why->clear();
  const std::size_t slot = budget_slot(object, form, why);
  if (slot == std::string_view::npos) return {};
  if (form == FinalizeForm::SimObject) {
    for (std::size_t i = 0; i < sizeof budget; ++i)
      object[slot + i] = static_cast<char>((budget >> (8 * i)) & 0xff);  // little-endian
  } else {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < kHexDigits; ++i)
      object[slot + i] = kHex[(budget >> (4 * (kHexDigits - 1 - i))) & 0xf];
  }
  return object;
}

std::uint64_t finalize_object_budget(const std::vector<char>& object, FinalizeForm form, bool* found) {
  std::string why;
  const std::size_t slot = budget_slot(object, form, &why);
  *found = slot != std::string_view::npos;
  if (!*found) return 0;
  std::uint64_t v = 0;
  if (form == FinalizeForm::SimObject) {
    for (std::size_t i = 0; i < sizeof v; ++i)
      v |= std::uint64_t{static_cast<unsigned char>(object[slot + i])} << (8 * i);
  } else {
    for (std::size_t i = 0; i < kHexDigits; ++i) {
      const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(object[slot + i])));
      v = v << 4 | static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'A' + 10);
    }
  }
  return v;
}

std::string ptx_reserved_name_problem(std::string_view ptx) {
  static constexpr std::string_view kReserved[] = {
#define NUVO_RESERVED_NAME(name) #name,
      NUVO_TRUSTED_FINALIZE_NAMES(NUVO_RESERVED_NAME)
#undef NUVO_RESERVED_NAME
  };
  std::size_t line = 1;
  for (std::size_t i = 0; i < ptx.size();) {
    const char c = ptx[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (ptx.compare(i, 2, "//") == 0) {
      while (i < ptx.size() && ptx[i] != '\n') ++i;
    } else if (ptx.compare(i, 2, "/*") == 0) {
      const std::size_t end = ptx.find("*/", i + 2);
      const std::size_t stop = end == std::string_view::npos ? ptx.size() : end + 2;
      line += static_cast<std::size_t>(std::count(ptx.begin() + static_cast<std::ptrdiff_t>(i),
                                                  ptx.begin() + static_cast<std::ptrdiff_t>(stop), '\n'));
      i = stop;
    } else if (c == '"') {
      for (++i; i < ptx.size() && ptx[i] != '"' && ptx[i] != '\n'; ++i)
        if (ptx[i] == '\\') ++i;
      ++i;
    } else if (ident_start(c)) {
      const std::size_t start = i;
      for (++i; i < ptx.size() && ident_char(ptx[i]);) ++i;
      const std::string_view word = ptx.substr(start, i - start);
      if (std::find(std::begin(kReserved), std::end(kReserved), word) != std::end(kReserved))
        return "the algorithm's PTX names '" + std::string(word) + "' (line " + std::to_string(line) +
               "), which the runner's trusted finalize object reserves";
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      while (i < ptx.size() && ident_char(ptx[i])) ++i;  // a number, 0x... or 1e5: no name
    } else {
      ++i;
    }
  }
  return {};
}

}  // namespace nuvo_run
