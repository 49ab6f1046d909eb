// Sharded open-addressing table (linear probing, deletion by backward shift, so no
// tombstones pile up) from block address to requested size. See block_sizes.h.
#include "block_sizes.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#include <atomic>

namespace nuvo::metering::block_sizes {
namespace {

constexpr unsigned kShardBits = 8;  // 256 shards
constexpr std::size_t kShards = std::size_t{1} << kShardBits;
// A shard serves whole 64 KiB regions of the address space: allocators hand each thread
// blocks from its own arenas or spans, so a thread mostly meets its own shards and their
// cache lines stay on its core (addresses hashed one by one made every update of the
// table a cross-core transfer, doubling the cost on 8 threads).
constexpr unsigned kRegionBits = 16;
constexpr std::size_t kFirstCapacity = 32;  // slots of a shard's first table

struct Slot {
  std::uintptr_t key = 0;  // 0: empty (a recorded block is never null)
  std::uint64_t size = 0;
};

struct alignas(64) Shard {
  std::atomic<bool> busy{false};
  Slot* slots = nullptr;
  std::size_t mask = 0;  // capacity - 1; capacity 0 until first use
  std::size_t used = 0;
};

// Zero-initialised before any code of the library runs: usable from static constructors.
constinit Shard shards[kShards];
// The shards' first tables, side by side: few pages while there are few blocks. Larger
// tables are mapped pages.
constinit Slot first_slots[kShards][kFirstCapacity];

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

// One locked exchange when the shard is free; a holder keeps it for a few probes, so
// waiting spins briefly and then yields (a holder may have been preempted).
void lock(Shard& s) noexcept {
  if (!s.busy.exchange(true, std::memory_order_acquire)) return;
  for (unsigned spins = 0;; ++spins) {
    while (s.busy.load(std::memory_order_relaxed)) {
      if (spins < 64) {
        cpu_relax();
        ++spins;
      } else {
        sched_yield();
      }
    }
    if (!s.busy.exchange(true, std::memory_order_acquire)) return;
  }
}

void unlock(Shard& s) noexcept { s.busy.store(false, std::memory_order_release); }

class Held {
 public:
  explicit Held(Shard& s) noexcept : s_(s) { lock(s_); }
  ~Held() { unlock(s_); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  Shard& s_;
};

// Blocks are at least 8-aligned: drop the bits that never vary before mixing.
inline std::uint64_t hash_of(std::uintptr_t key) noexcept {
  return (static_cast<std::uint64_t>(key) >> 3) * 0x9E3779B97F4A7C15ull;
}
inline Shard& shard_of(std::uintptr_t key) noexcept {
  const std::uint64_t region = static_cast<std::uint64_t>(key) >> kRegionBits;
  return shards[(region * 0x9E3779B97F4A7C15ull) >> (64 - kShardBits)];
}
inline std::size_t home_of(std::uint64_t h, std::size_t mask) noexcept {
  std::uint64_t g = h ^ (h >> 29);
  g *= 0xBF58476D1CE4E5B9ull;
  g ^= g >> 32;
  return static_cast<std::size_t>(g) & mask;
}

Slot* map_slots(std::size_t capacity) noexcept {
  void* m = mmap(nullptr, capacity * sizeof(Slot), PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return m == MAP_FAILED ? nullptr : static_cast<Slot*>(m);  // zero-filled: all empty
}

void place(Slot* slots, std::size_t mask, std::uintptr_t key, std::uint64_t size) noexcept {
  std::size_t i = home_of(hash_of(key), mask);
  while (slots[i].key != 0) i = (i + 1) & mask;
  slots[i] = Slot{key, size};
}

// Keeps the load at most one half. Called with the shard held.
bool make_room(Shard& s) noexcept {
  const std::size_t capacity = s.mask + 1;
  if (s.slots != nullptr && (s.used + 1) * 2 <= capacity) return true;
  if (s.slots == nullptr) {
    s.slots = first_slots[&s - shards];
    s.mask = kFirstCapacity - 1;
    return true;
  }
  const std::size_t grown = capacity * 2;
  Slot* fresh = map_slots(grown);
  if (fresh == nullptr) return false;
  for (std::size_t i = 0; i < capacity; ++i)
    if (s.slots[i].key != 0) place(fresh, grown - 1, s.slots[i].key, s.slots[i].size);
  if (capacity != kFirstCapacity) munmap(s.slots, capacity * sizeof(Slot));
  s.slots = fresh;
  s.mask = grown - 1;
  return true;
}

// A fork keeps only the forking thread: take every shard first so that none stays locked
// forever in the child.
void before_fork() noexcept {
  for (Shard& s : shards) lock(s);
}
void after_fork() noexcept {
  for (Shard& s : shards) unlock(s);
}
[[gnu::constructor]] void register_fork_handlers() {
  pthread_atfork(before_fork, after_fork, after_fork);
}

}  // namespace

bool record(const void* p, std::uint64_t size) noexcept {
  const auto key = reinterpret_cast<std::uintptr_t>(p);
  const std::uint64_t h = hash_of(key);
  Shard& s = shard_of(key);
  Held held(s);
  if (s.slots != nullptr) {
    for (std::size_t i = home_of(h, s.mask); s.slots[i].key != 0; i = (i + 1) & s.mask) {
      if (s.slots[i].key == key) {  // left behind by an unmetered release
        s.slots[i].size = size;
        return true;
      }
    }
  }
  if (!make_room(s)) return false;
  place(s.slots, s.mask, key, size);
  ++s.used;
  return true;
}

bool take(const void* p, std::uint64_t* size) noexcept {
  const auto key = reinterpret_cast<std::uintptr_t>(p);
  const std::uint64_t h = hash_of(key);
  Shard& s = shard_of(key);
  Held held(s);
  if (s.slots == nullptr) return false;
  const std::size_t mask = s.mask;
  std::size_t i = home_of(h, mask);
  while (s.slots[i].key != key) {
    if (s.slots[i].key == 0) return false;
    i = (i + 1) & mask;
  }
  *size = s.slots[i].size;
  // Backward shift: pull later members of the probe run into the hole, so that every
  // remaining key stays reachable from its home slot without tombstones.
  std::size_t hole = i;
  for (std::size_t j = (i + 1) & mask; s.slots[j].key != 0; j = (j + 1) & mask) {
    const std::size_t home = home_of(hash_of(s.slots[j].key), mask);
    // j may move to the hole when its home is not in the cyclic range (hole, j].
    const bool home_after_hole = ((j - home) & mask) < ((j - hole) & mask);
    if (!home_after_hole) {
      s.slots[hole] = s.slots[j];
      hole = j;
    }
  }
  s.slots[hole] = Slot{0, 0};
  --s.used;
  return true;
}

std::size_t count() noexcept {
  std::size_t n = 0;
  for (Shard& s : shards) {
    Held held(s);
    n += s.used;
  }
  return n;
}

}  // namespace nuvo::metering::block_sizes
