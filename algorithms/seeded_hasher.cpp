#include "seeded_hasher.hpp"

namespace nuvo_algorithms {

namespace {
// Words 5 to 8 of pi's hexadecimal fraction (word 1 is 0x243F6A8885A308D3).
constexpr std::uint64_t kPiWords[4] = {0x452821E638D01377ULL, 0xBE5466CF34E90C6CULL,
                                       0xC0AC29B7C97C50DDULL, 0x3F84D5B5B5470917ULL};
}  // namespace

HasherKeys seeded_hasher(const std::uint8_t* seed) noexcept {
  HasherKeys keys{};
  for (int i = 0; i < 4; ++i) {
    std::uint64_t v = 0;
    for (int j = 0; j < 8; ++j) v = (v << 8) | seed[8 * i + j];
    keys[i] = v ^ kPiWords[i];
  }
  return keys;
}

}  // namespace nuvo_algorithms
