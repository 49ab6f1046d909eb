/*
 * Writes two 64-bit settings into the finalize object's own bytes, reads them back, and scans an
 * algorithm's PTX for names that object reserves. Placing and reading share one slot table and one
 * search, so both agree on where a value lies in either form. The search demands exactly one match
 * per slot and reports anything else through an error text. The 8-byte device allocation at the
 * end is separate: its address is a plain number that can be given as the total's address setting.
 */
#include "finalize_object.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "nuvo/vector_search_kernels.h"
#include "ombrix/driver/result/result.hpp"
#include "ombrix/driver/sys/sys.hpp"

namespace nuvo_run {
namespace {
namespace sys = ombrix::driver::sys;

// Sixteen digits of 4 bits each cover a 64-bit value exactly, so placing a value never changes the
// text's length.
constexpr std::size_t kHexDigits = 16;
constexpr std::size_t kTagBytes = NUVO_FINALIZE_SLOT_TAG_BYTES;

// The member pointer lets the placing and reading loops handle each setting alike; a new setting
// needs a field and a row in kSlots.
struct Slot {
  const char* tag;
  const char* what;
  std::uint64_t FinalizeSettings::*field;
};
constexpr Slot kSlots[] = {
    {NUVO_GPU_FUEL_BUDGET_TAG, "GPU fuel budget", &FinalizeSettings::budget},
    {NUVO_GPU_FUEL_TOTAL_AT_TAG, "fuel total's address", &FinalizeSettings::total_address},
};

// Every offset at which `needle` starts in `hay`.
std::vector<std::size_t> occurrences(std::string_view hay, std::string_view needle) {
  // The search resumes one byte after each match, so overlapping matches count too.
  std::vector<std::size_t> at;
  for (std::size_t p = hay.find(needle); p != std::string_view::npos; p = hay.find(needle, p + 1))
    at.push_back(p);
  return at;
}

// The cast matters because isxdigit is undefined for negative char values, which arbitrary file
// bytes can produce. An empty view passes, so the caller must supply the full 16 characters.
bool all_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Offset of a slot's 8 value bytes (host object) or 16 hex digits (PTX), or npos with `why`.
std::size_t slot_offset(const std::vector<char>& object, FinalizeForm form, const Slot& slot, std::string* why) {
  const std::string_view bytes(object.data(), object.size());
  const char* form_name = form == FinalizeForm::Ptx ? "finalize PTX" : "finalize object";
  // Host object: the NUL-padded tag, then the value. PTX: "0x", 16 hex digits, then the tag
  // in a comment (a placed object has other digits, so the tag is what is looked for).
  std::string needle;
  if (form == FinalizeForm::SimObject) {
    needle = slot.tag;
    // Padding to the full tag width keeps a tag from matching where it is merely the start of a
    // longer one.
    needle.resize(kTagBytes, '\0');
  } else {
    needle = std::string("; /* ") + slot.tag + " */";
  }
  const std::vector<std::size_t> at = occurrences(bytes, needle);
  // With several matches there is no telling which one the code reads, so a repeated slot is
  // refused just like an absent one.
  if (at.size() != 1) {
    *why = std::string("the ") + form_name + " holds the " + slot.what + "'s slot " + std::to_string(at.size()) +
           " times (expected once: is it the runner's finalize object?)";
    return std::string_view::npos;
  }
  if (form == FinalizeForm::SimObject) {
    if (at[0] + kTagBytes + sizeof(std::uint64_t) > bytes.size()) {
      *why = std::string("the finalize object ends inside the ") + slot.what + "'s slot";
      return std::string_view::npos;
    }
    return at[0] + kTagBytes;
  }
  if (at[0] < kHexDigits + 2 || bytes.substr(at[0] - kHexDigits - 2, 2) != "0x" ||
      !all_hex(bytes.substr(at[0] - kHexDigits, kHexDigits))) {
    *why = std::string("the finalize PTX's ") + slot.what + " is not a 64-bit hex immediate";
    return std::string_view::npos;
  }
  return at[0] - kHexDigits;
}

// A percent sign may only begin a word, so a register such as %total is read as one word and
// differs from the name total.
bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '%'; }
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

}  // namespace

std::vector<char> finalize_object_for_run(std::vector<char> object, FinalizeForm form,
                                          const FinalizeSettings& settings, std::string* why) {
  why->clear();
  std::size_t offsets[std::size(kSlots)];
  // All slots are located before any is written, so a failure never yields a half-filled object.
  // The offsets stay valid because the writes below keep the size.
  for (std::size_t k = 0; k < std::size(kSlots); ++k)
    if ((offsets[k] = slot_offset(object, form, kSlots[k], why)) == std::string_view::npos) return {};
  for (std::size_t k = 0; k < std::size(kSlots); ++k) {
    const std::uint64_t v = settings.*kSlots[k].field;
    if (form == FinalizeForm::SimObject) {
      for (std::size_t i = 0; i < sizeof v; ++i)
        object[offsets[k] + i] = static_cast<char>((v >> (8 * i)) & 0xff);  // little-endian
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      // The highest digit goes first: i = 0 shifts by 60 and i = 15 by 0, so 0x1F becomes fourteen
      // zeros followed by 1F.
      for (std::size_t i = 0; i < kHexDigits; ++i) object[offsets[k] + i] = kHex[(v >> (4 * (kHexDigits - 1 - i))) & 0xf];
    }
  }
  return object;
}

// The inverse of finalize_object_for_run: what that function placed comes back equal, which lets a
// caller verify an object.
std::optional<FinalizeSettings> finalize_object_settings(const std::vector<char>& object, FinalizeForm form,
                                                         std::string* why) {
  why->clear();
  FinalizeSettings settings;
  for (const Slot& slot : kSlots) {
    const std::size_t at = slot_offset(object, form, slot, why);
    if (at == std::string_view::npos) return std::nullopt;
    std::uint64_t v = 0;
    if (form == FinalizeForm::SimObject) {
      for (std::size_t i = 0; i < sizeof v; ++i) v |= std::uint64_t{static_cast<unsigned char>(object[at + i])} << (8 * i);
    } else {
      for (std::size_t i = 0; i < kHexDigits; ++i) {
        // The slot check accepts lower-case digits too, so they are folded before decoding: 'a'
        // becomes 'A' and then 10.
        const int c = std::toupper(static_cast<unsigned char>(object[at + i]));
        v = v << 4 | static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'A' + 10);
      }
    }
    settings.*slot.field = v;
  }
  return settings;
}

// Walks the text once, stepping over comments, strings and numbers, and compares whole words only,
// so a reserved name inside a longer identifier does not count. A leading dot is skipped on its
// own, which leaves the word after it to be checked like any other.
std::string ptx_reserved_name_problem(std::string_view ptx) {
  // The list expands from the macro in the kernels' header, so a name added there is refused here
  // without a second edit.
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
      // An unterminated comment swallows the rest of the text. Newlines inside a comment are
      // counted so that a later refusal names the right line.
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

ombrix::driver::DriverResult<FuelTotalSlot> FuelTotalSlot::allocate() {
  sys::CUdeviceptr p = 0;
  OMBRIX_TRY(ombrix::driver::result::check(sys::loaded::cuMemAlloc_v2(&p, sizeof(std::uint64_t))));
  // The slot takes ownership before the memory is cleared, so a failed clear still frees the
  // allocation on return.
  FuelTotalSlot slot(p);
  OMBRIX_TRY(ombrix::driver::result::check(sys::loaded::cuMemsetD8_v2(p, 0, sizeof(std::uint64_t))));
  return slot;
}

// Address 0 marks a slot whose allocation was moved to another object, so only the last holder
// frees it.
FuelTotalSlot::~FuelTotalSlot() {
  if (address_) (void)sys::loaded::cuMemFree_v2(address_);  // the process ends soon after; nothing to tell
}

ombrix::driver::DriverResult<std::uint64_t> FuelTotalSlot::read() const {
  std::uint64_t v = 0;
  OMBRIX_TRY(ombrix::driver::result::check(sys::loaded::cuMemcpyDtoH_v2(&v, address_, sizeof v)));
  return v;
}

}  // namespace nuvo_run
