// Function shapes the metering pass must handle.
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

// Declared without a body, so the optimiser must assume that a call may run any code or unwind.
extern "C" int opaque(int);
extern "C" void sink(void*);

extern "C" int leaf(int x) { return x * 3 + 1; }
extern "C" int tail_caller(int x) { return opaque(x + 1); }  // a sibling call at -O2
// The xor with the running sum keeps the loop from folding into a formula, so a loop without calls
// is left to meter.
extern "C" int hot_loop(int n) {
  int s = 0;
  for (int i = 0; i < n; ++i) s += (s ^ i) * 7;
  return s;
}
extern "C" int loop_with_call(int n) {
  int s = 0;
  for (int i = 0; i < n; ++i) {
    s += i;
    // The call happens only in some rounds: in the first, s is 0 and 0 % 5 == 0, so opaque(0)
    // runs.
    if (s % 5 == 0) s += opaque(s);
  }
  return s;
}
extern "C" int early_returns(int x) {
  if (x < 0) return -1;
  if (x == 0) return opaque(0);
  if (x > 100) return 100;
  return x * 2;
}
extern "C" int thrower(int x) {
  if (x > 3) throw x;
  return x;
}
extern "C" int catcher(int x) {
  try {
    return thrower(opaque(x));
  } catch (int v) {
    return v + 1;
  }
}
// Without noinline both instances would vanish into the caller; the test needs their bodies to see
// them become internal.
template <typename T>
[[gnu::noinline]] T twice(T v) { return v + v; }
inline int inline_helper(int x) { return opaque(x) + 1; }
[[gnu::weak]] int weak_hook(int x) { return x + 2; }
extern "C" int uses_templates(int x) {
  // For x = 1 this is 2 + 3 + (opaque(1) + 1) + 3.
  return twice(x) + static_cast<int>(twice(1.5)) + inline_helper(x) + weak_hook(x);
}
// Passing each pointer to sink() makes it escape, so the optimiser cannot remove the allocation
// together with its release.
extern "C" void heap_calls(std::size_t n) {
  void* a = std::malloc(n);
  a = std::realloc(a, n * 2);
  sink(a);
  std::free(a);
  void* b = std::calloc(n, 4);
  sink(b);
  std::free(b);
  int* c = new int[n];
  sink(c);
  delete[] c;
  auto* d = new std::string(n, 'x');
  sink(d);
  delete d;
  // Memory from the aligned form must go back through the aligned delete, which has its own
  // adapter.
  void* e = ::operator new(n, std::align_val_t(64));
  sink(e);
  ::operator delete(e, std::align_val_t(64));
  int* f = new (std::nothrow) int(3);
  sink(f);
  delete f;
}
extern "C" std::size_t containers(int n) {
  // A negative n becomes a huge size here and the constructor throws; n = 3 returns 3 + 3 = 6.
  std::vector<int> v(static_cast<std::size_t>(n), 1);
  std::map<int, std::string> m;
  for (int i = 0; i < n; ++i) m[i] = std::to_string(i);
  return v.size() + m.size();
}
extern "C" void empty_function() {}
extern "C" void __nuvo_runtime_like(int* p) { *p += 1; }  // runtime names are left alone

// A vector needs code at load time to fill it, which yields the initialiser function the tests
// look for; read_table() keeps the table in use.
static std::vector<int> load_time_table = {1, 2, 3};  // static initialiser: not metered
extern "C" int read_table(int i) { return load_time_table[static_cast<std::size_t>(i)]; }
#include <cstring>
// Calls C library functions that can neither run other code nor unwind, in a loop.
extern "C" std::size_t sealed_calls(const char* const* words, int n) {
  std::size_t s = 0;
  // In round 0 the word is compared with itself and adds only its length. For "b", "a" the sum is
  // 1 + 0, then 1 + 1, so 3.
  for (int i = 0; i < n; ++i) s += std::strlen(words[i]) + (std::strcmp(words[i], words[0]) < 0);
  return s;
}
// The same loop around a call that may run anything.
extern "C" std::size_t open_calls(const char* const* words, int n) {
  std::size_t s = 0;
  // opaque() may look at the accumulators, so pending charges must be flushed in every round,
  // unlike in sealed_calls().
  for (int i = 0; i < n; ++i) s += std::strlen(words[i]) + static_cast<std::size_t>(opaque(i));
  return s;
}
