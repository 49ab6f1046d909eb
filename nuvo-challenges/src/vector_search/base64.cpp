/*
 * Converts bytes to padded base64 text and back, using one alphabet for both directions: encode
 * indexes it, and decode uses a reverse table computed from it at compile time. Decoding is
 * strict, refusing bad lengths, foreign characters and non-zero spare bits, so each accepted text
 * is exactly what encode would produce for the decoded bytes.
 */
#include "nuvo_challenges/vector_search/base64.hpp"

#include <array>

namespace nuvo_challenges::vector_search::base64 {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Real values stop at 63, so this marker cannot be mistaken for one.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_reverse() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kReverse = make_reverse();

std::string describe(char c) {
  const auto u = static_cast<unsigned char>(c);
  // A space falls outside this range and is shown as byte 0x20, since it would be hard to see
  // between quotes.
  if (u >= 0x21 && u < 0x7F) return std::string("'") + c + "'";
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string("byte 0x") + kHex[u >> 4] + kHex[u & 15];
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  // Written in place into a buffer of the final size: metered code pays per block, and
  // appending one character at a time would cost several blocks per character.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, o += 4) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) |
                            (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    o[0] = kAlphabet[(v >> 18) & 63];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One byte 0x4D gives v = 0x4D0000, whose top two sextets are 19 and 16, so the text is "TQ==".
  if (rest > 0) {
    // The padding characters are already '='.
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) |
                            (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0u);
    o[0] = kAlphabet[(v >> 18) & 63];
    o[1] = kAlphabet[(v >> 12) & 63];
    if (rest == 2) o[2] = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

Result<std::vector<std::uint8_t>> decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return make_error("base64 text length " + std::to_string(text.size()) +
                 " is not a multiple of 4");
  }
  std::size_t padding = 0;
  // A non-empty text has at least 4 characters here, so size() - 2 is in range. Any further '='
  // stays among the data characters and is refused as invalid: "A===" fails at offset 1.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t data_chars = text.size() - padding;

  // Counts whole groups only; the one or two bytes of a padded group are appended after the loop,
  // when o is no longer used.
  std::vector<std::uint8_t> out(data_chars / 4 * 3);
  std::uint8_t* o = out.data();
  std::uint32_t acc = 0;
  for (std::size_t i = 0; i < data_chars; ++i) {
    const std::uint8_t v = kReverse[static_cast<unsigned char>(text[i])];
    if (v == kInvalid) {
      return make_error("invalid base64 character " + describe(text[i]) + " at offset " +
                   std::to_string(i));
    }
    acc = (acc << 6) | v;
    if (i % 4 == 3) {
      o[0] = static_cast<std::uint8_t>(acc >> 16);
      o[1] = static_cast<std::uint8_t>(acc >> 8);
      o[2] = static_cast<std::uint8_t>(acc);
      o += 3;
      acc = 0;
    }
  }
  // The last group: 2 characters carry 1 byte (4 spare bits), 3 carry 2 bytes (2 spare).
  if (padding == 2) {
    // "TQ==" leaves acc = 0x4D0, which yields 0x4D. "TR==" leaves 0x4D1 and is refused, as it
    // would otherwise decode to the same byte.
    if (acc & 0xF) return make_error("base64 text has non-zero bits before its padding");
    out.push_back(static_cast<std::uint8_t>(acc >> 4));
  } else if (padding == 1) {
    if (acc & 0x3) return make_error("base64 text has non-zero bits before its padding");
    // Three characters leave 18 bits in acc: the first byte is bits 17 to 10, the second bits 9 to
    // 2.
    out.push_back(static_cast<std::uint8_t>(acc >> 10));
    out.push_back(static_cast<std::uint8_t>(acc >> 2));
  }
  return out;
}

}  // namespace nuvo_challenges::vector_search::base64
