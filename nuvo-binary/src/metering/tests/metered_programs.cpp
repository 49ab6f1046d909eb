#include "metered_programs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace {
struct alignas(64) Wide {
  unsigned char bytes[64];
};

// Not inlined, so the programs consist of several metered functions that commit.
[[gnu::noinline]] std::uint64_t step(std::uint64_t x, int i) {
  if (x & 1) return x * 3 + static_cast<std::uint64_t>(i);
  return x / 2 + 7;
}
}  // namespace

extern "C" {

std::uint64_t mp_work(int rounds) {
  std::uint64_t x = 27;
  for (int i = 0; i < rounds; ++i) x = step(x, i);
  return x;
}

void mp_throw(int rounds) {
  if (mp_work(rounds) != 0xffffffffu) throw std::runtime_error("metered fault");
}

void mp_no_charge(void) { mp_external_sink(); }

void* mp_malloc(std::size_t n) { return std::malloc(n); }
void* mp_calloc(std::size_t count, std::size_t n) { return std::calloc(count, n); }
void* mp_realloc(void* p, std::size_t n) { return std::realloc(p, n); }
void mp_free(void* p) { std::free(p); }
int* mp_new_array(std::size_t n) { return new int[n]; }
void mp_delete_array(int* p) { delete[] p; }
void* mp_new_aligned(std::size_t n) { return new Wide[n]; }
void mp_delete_aligned(void* p) { delete[] static_cast<Wide*>(p); }
void* mp_posix_memalign(std::size_t align, std::size_t n) {
  void* p = nullptr;
  return posix_memalign(&p, align, n) == 0 ? p : nullptr;
}
char* mp_strdup(const char* s) { return strdup(s); }

std::uint64_t mp_containers(int n) {
  std::uint64_t h = 0;
  {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(i * 7 % 13);
    std::sort(v.begin(), v.end());
    h += static_cast<std::uint64_t>(v[static_cast<std::size_t>(n / 2)]);
    std::vector<std::string> words;
    std::string text;
    for (int i = 0; i < n; ++i) {
      words.push_back("word number " + std::to_string(i) + " with a long enough tail");
      text += words.back();
    }
    text.reserve(text.size() * 2);
    text.shrink_to_fit();
    std::map<std::string, int> ordered;
    std::unordered_map<int, std::string> hashed;
    for (int i = 0; i < n; ++i) {
      ordered[words[static_cast<std::size_t>(i)]] = i;
      hashed.emplace(i, words[static_cast<std::size_t>(i)]);
    }
    for (int i = 0; i < n; i += 3) hashed.erase(i);
    h += ordered.size() + hashed.size() + text.size();
  }
  return h;
}

}  // extern "C"
