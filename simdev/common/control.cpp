// Shared state of the simulated device: call recorder, fault rules, the device memory registry
// and the thread pool. Lives in its own shared library so that every stand-in library loaded
// into a process sees the same state (a static copy per stand-in would split the call log and
// make cross-library fault sweeps impossible).
#include "simdev/control.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#define SIMDEV_API extern "C" __attribute__((visibility("default")))

namespace {

// Caps the log at 16,777,216 entries; past that simdev_enter still counts calls and applies rules
// but stops logging them.
constexpr size_t kLogLimit = size_t{1} << 24;

// A rule counts calls relative to base: with base 5 and n 2 it fires on call 7, and with from set
// on each later call as well.
struct Rule {
  int64_t id;        // function id, -1 = any function, -2 = name not registered yet
  std::string name;  // for rules whose function is not registered yet
  uint64_t base;     // count of the function (or total) when the rule was set
  uint64_t n;
  bool from;
  int status;
};

struct FnInfo {
  std::string name;
  bool implemented;
  uint64_t count = 0;
};

struct Recorder {
  std::mutex mu;
  std::deque<FnInfo> fns;  // deque: names stay at stable addresses
  std::unordered_map<std::string, uint32_t> ids;
  std::vector<uint32_t> log;
  std::vector<Rule> rules;
  uint64_t total = 0;
  uint64_t fired = 0;
};

Recorder& rec() {
  static Recorder* r = new Recorder;  // never destroyed: stand-ins may be called at exit
  return *r;
}

// With any set, the rule follows the total over all functions and fn is ignored; otherwise it
// follows that one function's own count.
void add_rule(const char* fn, uint64_t n, bool from, int status, bool any) {
  Recorder& r = rec();
  std::lock_guard<std::mutex> lock(r.mu);
  Rule rule{-1, {}, r.total, n, from, status};
  if (!any) {
    auto it = r.ids.find(fn ? fn : "");
    if (it == r.ids.end()) {
      rule.id = -2;
      rule.name = fn ? fn : "";
      // An unregistered function has no calls yet, so its base is 0; simdev_register_library later
      // swaps the -2 for the real id.
      rule.base = 0;
    } else {
      rule.id = it->second;
      rule.base = r.fns[it->second].count;
    }
  }
  r.rules.push_back(std::move(rule));
}

// Reads comma-separated name:count:status items, where a trailing + on the count means from that
// call on. For example, "f:3+:2" makes f return 2 from its third call onwards, and "*" as the name
// counts calls of all functions.
void parse_fault_env() {
  const char* env = std::getenv("SIMDEV_FAULT");
  if (!env || !*env) return;
  std::string all(env);
  size_t pos = 0;
  // The last item sets pos to size + 1, which ends the loop; a trailing comma only yields an empty
  // item, which is skipped.
  while (pos <= all.size()) {
    size_t end = all.find(',', pos);
    if (end == std::string::npos) end = all.size();
    std::string item = all.substr(pos, end - pos);
    pos = end + 1;
    if (item.empty()) continue;
    size_t c1 = item.find(':');
    size_t c2 = c1 == std::string::npos ? c1 : item.find(':', c1 + 1);
    if (c2 == std::string::npos) {
      std::fprintf(stderr, "simdev: ignoring malformed SIMDEV_FAULT rule \"%s\"\n", item.c_str());
      continue;
    }
    std::string name = item.substr(0, c1);
    std::string count = item.substr(c1 + 1, c2 - c1 - 1);
    bool from = !count.empty() && count.back() == '+';
    if (from) count.pop_back();
    char* e1 = nullptr;
    char* e2 = nullptr;
    unsigned long long n = std::strtoull(count.c_str(), &e1, 10);
    long status = std::strtol(item.c_str() + c2 + 1, &e2, 10);
    // Both numbers must be non-empty and consumed to their last character, and n starts at 1, so a
    // count of 0 is rejected.
    if (count.empty() || *e1 || !*(item.c_str() + c2 + 1) || *e2 || n == 0) {
      std::fprintf(stderr, "simdev: ignoring malformed SIMDEV_FAULT rule \"%s\"\n", item.c_str());
      continue;
    }
    if (name == "*")
      add_rule(nullptr, n, from, static_cast<int>(status), true);
    else
      add_rule(name.c_str(), n, from, static_cast<int>(status), false);
  }
}

// ---- memory registry ----

struct Alloc {
  uint64_t size;
  int kind;
};

bool counts_as_device(int kind) { return kind == SIMDEV_MEM_DEVICE || kind == SIMDEV_MEM_MANAGED; }

// An unset, malformed or zero value gives the largest 64-bit number, which in effect means no
// limit.
uint64_t limit_from_env() {
  const char* v = std::getenv("SIMDEV_MEMORY_LIMIT");
  if (!v || !*v) return ~uint64_t{0};
  char* end = nullptr;
  const unsigned long long n = std::strtoull(v, &end, 10);
  if (*end || n == 0) {
    std::fprintf(stderr, "simdev: ignoring malformed SIMDEV_MEMORY_LIMIT \"%s\"\n", v);
    return ~uint64_t{0};
  }
  return n;
}

// Live blocks never overlap, and simdev_mem_register keeps it so. That is why lookups need to
// examine only the neighbours of an address in the map.
struct Registry {
  std::mutex mu;
  std::map<uint64_t, Alloc> live;  // by base address
  // Device and managed bytes: kept with every change under the lock, so the limit check and
  // the registration are one step and two threads cannot both pass the limit.
  uint64_t device_bytes = 0;
  uint64_t device_peak = 0;
  // Read once, when reg() first builds the registry; changing the environment variable after that
  // has no effect.
  uint64_t device_limit = limit_from_env();
  uint64_t refused_by_limit = 0;
};

Registry& reg() {
  static Registry* r = new Registry;
  return *r;
}

// ---- thread pool ----

class Pool {
 public:
  // The calling thread works too, so n threads means n - 1 workers. SIMDEV_THREADS counts only
  // from 1 to 4095; otherwise the hardware figure stands, which may be 0 and is then raised to 1.
  Pool() {
    unsigned n = std::thread::hardware_concurrency();
    if (const char* env = std::getenv("SIMDEV_THREADS")) {
      long v = std::strtol(env, nullptr, 10);
      if (v > 0 && v < 4096) n = static_cast<unsigned>(v);
    }
    if (n == 0) n = 1;
    threads_ = n;
    for (unsigned i = 1; i < n; ++i) workers_.emplace_back([this] { work(); });
    for (auto& t : workers_) t.detach();  // the pool lives until the process ends
  }

  uint32_t threads() const { return threads_; }

  // Splits [0, n) into about eight chunks per thread, so that uneven work balances out, and
  // returns once all of it is done. With 4 threads and n = 1000 a chunk is 31 long and the last
  // one is [992, 1000). As job_mu_ is held throughout, fn must not start another split job.
  void run(uint64_t n, simdev_range_fn fn, void* ctx) {
    if (n == 0) return;
    uint64_t chunks_wanted = uint64_t{threads_} * 8;
    uint64_t chunk = n / chunks_wanted;
    if (chunk == 0) chunk = 1;
    if (threads_ == 1 || n == 1 || chunk >= n) {
      fn(ctx, 0, n);
      return;
    }
    std::lock_guard<std::mutex> job_lock(job_mu_);  // one job at a time
    {
      std::lock_guard<std::mutex> lock(mu_);
      fn_ = fn;
      ctx_ = ctx;
      n_ = n;
      chunk_ = chunk;
      next_.store(0, std::memory_order_relaxed);
      // Every worker must check in, even one that finds no chunk left. Otherwise a late worker
      // could still use ctx after run returned, or claim from next_ after the following job had
      // reset it.
      busy_ = static_cast<unsigned>(workers_.size());
      ++generation_;
    }
    cv_.notify_all();
    drain(fn, ctx, n, chunk);
    std::unique_lock<std::mutex> lock(mu_);
    done_cv_.wait(lock, [this] { return busy_ == 0; });
  }

 private:
  void drain(simdev_range_fn fn, void* ctx, uint64_t n, uint64_t chunk) {
    for (;;) {
      // The atomic add hands each chunk to exactly one thread. Relaxed order is enough because the
      // job's fields are published under mu_.
      uint64_t b = next_.fetch_add(chunk, std::memory_order_relaxed);
      if (b >= n) return;
      fn(ctx, b, b + chunk < n ? b + chunk : n);
    }
  }

  void work() {
    uint64_t seen = 0;
    for (;;) {
      simdev_range_fn fn;
      void* ctx;
      uint64_t n, chunk;
      {
        std::unique_lock<std::mutex> lock(mu_);
        // Comparing generations ignores spurious wake-ups and lets a worker that was not yet
        // waiting at notify_all still pick up the job.
        cv_.wait(lock, [&] { return generation_ != seen; });
        seen = generation_;
        fn = fn_;
        ctx = ctx_;
        n = n_;
        chunk = chunk_;
      }
      drain(fn, ctx, n, chunk);
      std::lock_guard<std::mutex> lock(mu_);
      if (--busy_ == 0) done_cv_.notify_one();
    }
  }

  unsigned threads_ = 1;
  std::vector<std::thread> workers_;
  std::mutex job_mu_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable done_cv_;
  uint64_t generation_ = 0;
  unsigned busy_ = 0;
  simdev_range_fn fn_ = nullptr;
  void* ctx_ = nullptr;
  uint64_t n_ = 0;
  uint64_t chunk_ = 1;
  std::atomic<uint64_t> next_{0};
};

Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

// Runs when the library is loaded, so rules from the environment can precede the registration of
// their functions and are then held by name.
__attribute__((constructor)) void on_load() { parse_fault_env(); }

}  // namespace

// ---- fault injection ----

SIMDEV_API void simdev_fault_nth(const char* fn, uint64_t n, int status) {
  add_rule(fn, n, false, status, false);
}
SIMDEV_API void simdev_fault_from(const char* fn, uint64_t n, int status) {
  add_rule(fn, n, true, status, false);
}
SIMDEV_API void simdev_fault_any_nth(uint64_t n, int status) {
  add_rule(nullptr, n, false, status, true);
}
SIMDEV_API void simdev_fault_clear(void) {
  Recorder& r = rec();
  std::lock_guard<std::mutex> lock(r.mu);
  // Only the rules go; call counts, the log and the fired counter stay, unlike in simdev_reset.
  r.rules.clear();
}
SIMDEV_API uint64_t simdev_faults_fired(void) {
  Recorder& r = rec();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.fired;
}

// ---- calls ----

SIMDEV_API uint64_t simdev_calls(const char* fn) {
  Recorder& r = rec();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.ids.find(fn ? fn : "");
  return it == r.ids.end() ? 0 : r.fns[it->second].count;
}
SIMDEV_API uint64_t simdev_total_calls(void) {
  Recorder& r = rec();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.total;
}
// Returns the full log length even if fewer names were written: with 10 entries and capacity 4 it
// stores the oldest 4 and returns 10. A null names just asks for the length. The pointers belong
// to the recorder.
SIMDEV_API size_t simdev_call_log(const char** names, size_t capacity) {
  Recorder& r = rec();
  std::lock_guard<std::mutex> lock(r.mu);
  size_t n = r.log.size() < capacity ? r.log.size() : capacity;
  for (size_t i = 0; i < n && names; ++i) names[i] = r.fns[r.log[i]].name.c_str();
  return r.log.size();
}
// Counts and rules must be cleared together, since each rule's base refers to the old counts.
// Registered functions keep their ids, and the memory registry is untouched.
SIMDEV_API void simdev_reset(void) {
  Recorder& r = rec();
  std::lock_guard<std::mutex> lock(r.mu);
  for (auto& f : r.fns) f.count = 0;
  r.log.clear();
  r.rules.clear();
  r.total = 0;
  r.fired = 0;
}
SIMDEV_API int simdev_implemented(const char* fn) {
  Recorder& r = rec();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.ids.find(fn ? fn : "");
  if (it == r.ids.end()) return -1;
  return r.fns[it->second].implemented ? 1 : 0;
}

// Ids are consecutive, so the caller's function i has id first + i: if 200 functions are already
// known, index 3 becomes 203. For a name seen before, emplace keeps the earlier id for lookups.
SIMDEV_API uint32_t simdev_register_library(const char* library, const char* const* names,
                                            const unsigned char* implemented, uint32_t count) {
  (void)library;
  Recorder& r = rec();
  std::lock_guard<std::mutex> lock(r.mu);
  auto first = static_cast<uint32_t>(r.fns.size());
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = first + i;
    r.fns.push_back(FnInfo{names[i], implemented[i] != 0});
    r.ids.emplace(names[i], id);
    for (auto& rule : r.rules)
      if (rule.id == -2 && rule.name == names[i]) rule.id = id;
  }
  return first;
}

// Returns 1 with *status set when a fault applies, else 0 with *status untouched. Faulted calls
// are counted and logged too. The id must come from simdev_register_library, as it is not
// range-checked.
SIMDEV_API int simdev_enter(uint32_t id, int* status) {
  Recorder& r = rec();
  std::lock_guard<std::mutex> lock(r.mu);
  uint64_t count = ++r.fns[id].count;
  uint64_t total = ++r.total;
  if (r.log.size() < kLogLimit) r.log.push_back(id);
  for (const Rule& rule : r.rules) {
    uint64_t c;
    if (rule.id == -1)
      c = total;
    else if (rule.id == static_cast<int64_t>(id))
      c = count;
    else
      continue;
    if (c <= rule.base) continue;
    uint64_t k = c - rule.base;
    // The first matching rule in the order of adding wins, so one call fires at most one fault.
    if (rule.from ? k >= rule.n : k == rule.n) {
      ++r.fired;
      *status = rule.status;
      return 1;
    }
  }
  return 0;
}

// ---- memory registry ----

SIMDEV_API int simdev_mem_register(uint64_t base, uint64_t size, int kind) {
  Registry& g = reg();
  std::lock_guard<std::mutex> lock(g.mu);
  // An empty block occupies one byte here, so that two blocks cannot share a base address.
  uint64_t end = base + (size ? size : 1);
  // Finds the next block above base; a block at the same base is caught by the check of the
  // previous one.
  auto it = g.live.upper_bound(base);
  if (it != g.live.end() && it->first < end) return 0;
  if (it != g.live.begin()) {
    auto prev = std::prev(it);
    if (prev->first + (prev->second.size ? prev->second.size : 1) > base) return 0;
  }
  if (counts_as_device(kind)) {
    // Subtracting from the limit avoids overflow in the sum. With a limit of 100 and 70 in use, 30
    // more passes (70 > 70 is false) but 40 is refused (70 > 60).
    if (size > g.device_limit || g.device_bytes > g.device_limit - size) {
      ++g.refused_by_limit;
      return 0;
    }
    g.device_bytes += size;
    g.device_peak = std::max(g.device_peak, g.device_bytes);
  }
  g.live.emplace(base, Alloc{size, kind});
  return 1;
}

// Needs the exact base address, not one inside the block. An expected_kind of 0 accepts any kind;
// on failure nothing changes and the outputs are not written.
SIMDEV_API int simdev_mem_unregister(uint64_t base, int expected_kind, int* kind, uint64_t* size) {
  Registry& g = reg();
  std::lock_guard<std::mutex> lock(g.mu);
  auto it = g.live.find(base);
  if (it == g.live.end()) return 0;
  if (expected_kind != 0 && it->second.kind != expected_kind) return 0;
  if (kind) *kind = it->second.kind;
  if (size) *size = it->second.size;
  if (counts_as_device(it->second.kind)) g.device_bytes -= it->second.size;
  g.live.erase(it);
  return 1;
}

// Accepts addresses inside a block: for base 100 and size 50, 149 is found and 150 is not.
SIMDEV_API int simdev_mem_find(uint64_t ptr, uint64_t* base, uint64_t* size, int* kind) {
  Registry& g = reg();
  std::lock_guard<std::mutex> lock(g.mu);
  auto it = g.live.upper_bound(ptr);
  if (it == g.live.begin()) return 0;
  --it;
  if (ptr - it->first >= (it->second.size ? it->second.size : 1)) return 0;
  if (base) *base = it->first;
  if (size) *size = it->second.size;
  if (kind) *kind = it->second.kind;
  return 1;
}

SIMDEV_API int simdev_mem_check(uint64_t ptr, uint64_t size, unsigned kind_mask) {
  if (size == 0) return 1;
  uint64_t base = 0, len = 0;
  int kind = 0;
  if (!simdev_mem_find(ptr, &base, &len, &kind)) return 0;
  // Bit number kind of the mask permits that kind; a mask of 0 permits all.
  if (kind_mask != 0 && !(kind_mask & (1u << kind))) return 0;
  uint64_t off = ptr - base;
  // The whole range must fit in this one block: with base 100 and length 50, 30 bytes from 120
  // pass and 31 fail. Adjacent blocks are not joined.
  return off <= len && size <= len - off;
}

SIMDEV_API void simdev_live_allocations_of_kind(int kind, uint64_t* count, uint64_t* bytes) {
  Registry& g = reg();
  std::lock_guard<std::mutex> lock(g.mu);
  uint64_t c = 0, b = 0;
  for (const auto& [base, a] : g.live) {
    if (kind != 0 && a.kind != kind) continue;
    ++c;
    b += a.size;
  }
  if (count) *count = c;
  if (bytes) *bytes = b;
}

SIMDEV_API void simdev_live_allocations(uint64_t* count, uint64_t* bytes) {
  simdev_live_allocations_of_kind(0, count, bytes);
}

SIMDEV_API uint64_t simdev_lower_device_memory_limit(uint64_t bytes) {
  Registry& g = reg();
  std::lock_guard<std::mutex> lock(g.mu);
  // The limit can only go down. If it drops below the bytes in use, existing blocks stay and new
  // device or managed ones are refused until enough is freed.
  g.device_limit = std::min(g.device_limit, bytes);
  return g.device_limit;
}

SIMDEV_API void simdev_device_memory(uint64_t* in_use, uint64_t* peak, uint64_t* limit) {
  Registry& g = reg();
  std::lock_guard<std::mutex> lock(g.mu);
  if (in_use) *in_use = g.device_bytes;
  if (peak) *peak = g.device_peak;
  if (limit) *limit = g.device_limit;
}

SIMDEV_API uint64_t simdev_device_memory_refusals(void) {
  Registry& g = reg();
  std::lock_guard<std::mutex> lock(g.mu);
  // Counts refusals by the limit only, not those for overlapping blocks.
  return g.refused_by_limit;
}

// ---- pool ----

SIMDEV_API void simdev_parallel_for(uint64_t n, simdev_range_fn fn, void* ctx) {
  // Blocks until the range is finished; fn may run on several threads at once, each with its own
  // disjoint part.
  pool().run(n, fn, ctx);
}
// Includes the calling thread, and starts the pool if nothing has used it yet.
SIMDEV_API uint32_t simdev_pool_threads(void) { return pool().threads(); }
