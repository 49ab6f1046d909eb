// Initialisation, devices, contexts, streams, events, status names and the profiler switch.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "impl.hpp"
#include "state.hpp"

namespace sim {

namespace {

// Set by cuInit and not cleared by the code here. The release store there pairs with the acquire
// load in initialized(), so a thread that sees true also sees the configuration already loaded.
std::atomic<bool> g_initialized{false};

// Reads a decimal integer from the environment and falls back to def when it is unset, empty,
// followed by other text, or outside lo to hi, both ends allowed. With a range of 0 to 16, "4"
// gives 4, while "4x" and "17" give def. Overflow needs no check of its own: strtol then returns
// an extreme long, which the range test refuses.
int env_int(const char* name, int def, int lo, int hi) {
  const char* v = std::getenv(name);
  if (!v || !*v) return def;
  char* end = nullptr;
  long x = std::strtol(v, &end, 10);
  if (*end || x < lo || x > hi) return def;
  return static_cast<int>(x);
}

// Starts from the defaults in Config and overwrites a field only when its variable parses, so a
// malformed setting is ignored without an error.
Config load_config() {
  Config c;
  c.devices = env_int("SIMDEV_DEVICES", 1, 0, 16);
  if (const char* n = std::getenv("SIMDEV_NAME"); n && *n) c.name = n;
  if (const char* cc = std::getenv("SIMDEV_CC"); cc && *cc) {
    int ma = 0, mi = 0;
    // Both parts must be read and in range before either is stored, so the pair is replaced as a
    // whole or not at all. The minor is a single digit because attribute() combines the two as
    // major * 10 + minor: "8.6" is taken, "8.10" is not.
    if (std::sscanf(cc, "%d.%d", &ma, &mi) == 2 && ma > 0 && ma < 100 && mi >= 0 && mi < 10) {
      c.cc_major = ma;
      c.cc_minor = mi;
    }
  }
  if (const char* m = std::getenv("SIMDEV_MEMORY"); m && *m) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(m, &end, 10);
    if (!*end && v > 0) c.memory = v;
  }
  c.pools = env_int("SIMDEV_POOLS", 1, 0, 1) != 0;
  c.sms = env_int("SIMDEV_SMS", 108, 1, 1024);
  return c;
}

// The context stack lives on the heap, reached through a pointer that needs no destruction:
// a thread's thread_local objects are destroyed before the static objects of the process,
// and a static object released at exit (a context handle, say) still calls the driver,
// which must then find a stack, not a destroyed one. The stack is freed when its thread
// ends; a call made after that (from a later static destructor) starts a new, empty one,
// kept for the process.
thread_local std::vector<Context*>* t_stack = nullptr;
// Its only job is to run code at thread exit, since the plain pointer t_stack has no destructor.
// Resetting the pointer to null is what lets thread_stack() notice a later call and build a new
// stack.
struct StackOwner {
  ~StackOwner() {
    delete t_stack;
    t_stack = nullptr;
  }
};
thread_local StackOwner t_stack_owner;
// Tells a thread's first stack from one made after StackOwner has run. It is a plain bool that
// needs no destruction, and it is not reset, so a second stack is recognised as a late one.
thread_local bool t_stack_owned = false;

// Returns this thread's stack, creating it when there is none. The reference must not be kept past
// the end of the thread, where StackOwner deletes the vector.
std::vector<Context*>& thread_stack() {
  if (!t_stack) {
    t_stack = new std::vector<Context*>;
    if (!t_stack_owned) {
      t_stack_owned = true;
      (void)&t_stack_owner;  // first use constructs it and registers its destruction
    } else {
      retire(t_stack);  // made after the thread's own stack went: kept for the process
    }
  }
  return *t_stack;
}
// Starts at 1, so the first streams get ids 1, 2, 3 and so on; destroying a stream does not give
// its id back.
std::atomic<uint64_t> g_stream_ids{1};
std::atomic<int> g_captures{0};
bool g_profiling = false;
std::mutex g_profiler_mu;

}  // namespace

const Config& config() {
  // Loaded once, on the first call from whichever thread comes first. Changes to the environment
  // after that have no effect.
  static const Config c = load_config();
  return c;
}

bool initialized() { return g_initialized.load(std::memory_order_acquire); }
std::vector<Context*>& ctx_stack() { return thread_stack(); }
// The top of the stack is the current context. This tests t_stack directly instead of calling
// thread_stack(), so merely asking does not allocate a stack for the thread.
Context* current() { return t_stack == nullptr || t_stack->empty() ? nullptr : t_stack->back(); }

// The common entry check: initialisation is tested first, then that a current context exists and
// is active. A released or destroyed context can still sit on a thread's stack, so the active flag
// is what refuses it. Callers that need only the check pass null for out.
unsigned need_ctx(Context** out) {
  if (!initialized()) return kNotInitialized;
  Context* c = current();
  if (!c || !c->active.load()) return kInvalidContext;
  if (out) *out = c;
  return kSuccess;
}

// Returns the one primary context of a device, or null for an ordinal out of range. The contexts
// are built together on first use, one for each configured device, so the ordinal is the index.
// They start out unretained; cuDevicePrimaryCtxRetain makes one active.
Context* primary(CUdevice dev) {
  // The table and its contexts live for the process: static objects destroyed at exit may
  // still release a primary context.
  static const std::vector<Context*>* ctxs = [] {
    auto* v = new std::vector<Context*>;
    for (int i = 0; i < config().devices; ++i) {
      auto* c = new Context;
      c->device = i;
      c->primary = true;
      v->push_back(c);
    }
    return v;
  }();
  if (dev < 0 || dev >= static_cast<int>(ctxs->size())) return nullptr;
  return (*ctxs)[dev];
}

// Each table is allocated on first use and is not deleted, so code running in static destructors
// at exit can still look up and remove handles.
#define SIM_HANDLES(fn, T)   \
  Handles<T>& fn() {         \
    static auto* h = new Handles<T>; \
    return *h;               \
  }
SIM_HANDLES(streams, Stream)
SIM_HANDLES(modules, Module)
SIM_HANDLES(functions, Function)
SIM_HANDLES(graphs, Graph)
SIM_HANDLES(graph_execs, GraphExec)
SIM_HANDLES(external_memories, ExternalMemory)
SIM_HANDLES(created_contexts, Context)
#undef SIM_HANDLES

namespace {
// Maps handle values to events. The table holds one shared reference and queued work holds others,
// so erasing an entry ends the handle without ending an event still in use. mu guards both live
// and next.
struct EventTable {
  std::mutex mu;
  std::unordered_map<uintptr_t, std::shared_ptr<Event>> live;
  uintptr_t next = 1;
};
EventTable& event_table() {
  static auto* t = new EventTable;
  return *t;
}
// Handles are multiples of 16 (so they look like the addresses callers expect).
CUevent make_event(unsigned flags) {
  auto e = std::make_shared<Event>();
  e->flags = flags;
  EventTable& t = event_table();
  std::lock_guard<std::mutex> l(t.mu);
  const uintptr_t key = t.next++ << 4;
  t.live.emplace(key, std::move(e));
  return reinterpret_cast<CUevent>(key);
}
// Erases the table's reference and reports whether the handle was live, so a second destroy of the
// same handle returns false.
bool destroy_event(CUevent h) {
  EventTable& t = event_table();
  std::lock_guard<std::mutex> l(t.mu);
  return t.live.erase(reinterpret_cast<uintptr_t>(h)) == 1;
}
}  // namespace

// Returns a shared reference, so the caller can go on using the event after the table lock is
// released even if another thread destroys the handle meanwhile. An unknown or null handle gives
// null.
std::shared_ptr<Event> find_event(CUevent h) {
  if (!h) return nullptr;
  EventTable& t = event_table();
  std::lock_guard<std::mutex> l(t.mu);
  auto it = t.live.find(reinterpret_cast<uintptr_t>(h));
  return it == t.live.end() ? nullptr : it->second;
}

// Records a pointer so that the object stays reachable until the process ends; nothing is deleted
// here. The list and its mutex are themselves left undestroyed, because a thread stack may be
// retired as late as static destruction.
void retire(const void* object) {
  static auto* mu = new std::mutex;
  static auto* kept = new std::vector<const void*>;
  std::lock_guard<std::mutex> l(*mu);
  kept->push_back(object);
}

std::atomic<int>& captures_in_progress() { return g_captures; }

// Marks the affected streams and returns the status for the caller to pass on, so the failing call
// and the invalidation go together.
unsigned capture_violation() {
  // An unsafe call while a global-mode capture is running invalidates every such capture.
  std::lock_guard<std::mutex> l(streams().mu);
  for (Stream* s : streams().live) {
    // A stream's mutex is taken here while the table's is held. Code that holds a stream's mutex
    // must therefore not take the table's, or two threads could block each other.
    std::lock_guard<std::mutex> sl(s->mu);
    if (s->capture && s->capture_mode == CU_STREAM_CAPTURE_MODE_GLOBAL)
      s->capture_status = CU_STREAM_CAPTURE_STATUS_INVALIDATED;
  }
  return kCaptureUnsupported;
}

// ---- streams ----

Stream::Stream() : id(g_stream_ids.fetch_add(1)) { worker = std::thread([this] { run(); }); }

// Asks the worker to stop and waits for it. run() leaves its loop only when the queue is empty, so
// work already queued is still carried out before join returns.
Stream::~Stream() {
  {
    // The flag is set under the mutex so that it cannot change between the worker testing its wait
    // condition and going to sleep, which would lose the wakeup.
    std::lock_guard<std::mutex> l(mu);
    stopping = true;
  }
  cv.notify_all();
  worker.join();
}

namespace {
// How long a stream's worker and a synchronising caller poll before they sleep.
constexpr auto kSpin = std::chrono::microseconds(50);

// Polls `ready` for up to kSpin; true if it became true.
template <class F>
bool spin_until(F ready) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (unsigned i = 1;; ++i) {
    if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
    // The clock is read once in 64 polls to keep the loop cheap, so at least 64 polls are made
    // before giving up, even if the time has already passed.
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) return false;
  }
}
}  // namespace

// Either queues the work for the worker or, during a capture, stores it as a graph node without
// running it. validate is kept only for a captured node and is dropped on the ordinary path. Both
// work and at_completion may be empty.
void Stream::enqueue(std::function<void()> work, std::function<bool()> validate,
                     std::function<void()> at_completion) {
  std::unique_lock<std::mutex> l(mu);
  if (capture) {
    if (at_completion) {
      // A graph node has no separate completion step, so the two callbacks are folded into one
      // that runs them in order.
      work = [work = std::move(work), done = std::move(at_completion)] {
        if (work) work();
        done();
      };
    }
    capture->nodes.push_back(GraphNode{std::move(work), std::move(validate)});
    return;
  }
  queue.push_back(Item{std::move(work), std::move(at_completion)});
  // submitted counts queued items and completed counts finished ones; synchronize() and idle()
  // work by comparing the two. Captured nodes are not counted, since they do not enter the queue.
  ++submitted;
  submitted_seen.store(submitted, std::memory_order_release);
  // Unlocked before notifying, so the woken worker does not at once block on the mutex. All
  // waiters are woken because the worker and synchronising callers share one condition variable.
  l.unlock();
  cv.notify_all();
}

// The worker's loop: take the oldest item, run it unlocked, then count it done under the lock. One
// thread takes items from the front, which is what keeps a stream's work in submission order.
void Stream::run() {
  std::unique_lock<std::mutex> l(mu);
  for (;;) {
    if (queue.empty() && !stopping) {
      // Work often follows at once (a launch after a copy): poll briefly before sleeping.
      const uint64_t seen = completed;
      l.unlock();
      spin_until([&] { return submitted_seen.load(std::memory_order_acquire) != seen; });
      l.lock();
    }
    // The state may have changed while the lock was released for polling, so the condition is
    // tested again under it. If it already holds, the wait returns at once.
    cv.wait(l, [this] { return stopping || !queue.empty(); });
    if (queue.empty()) return;  // stopping and drained
    Item item = std::move(queue.front());
    queue.pop_front();
    // Work runs without the mutex, so other threads can go on queueing, and the work itself may
    // enqueue on this stream.
    l.unlock();
    if (item.work) item.work();
    // Clearing it before the item is counted also means that whatever the work captured has been
    // released by the time synchronize() returns.
    item.work = nullptr;  // what it held goes outside the lock
    l.lock();
    ++completed;
    completed_seen.store(completed, std::memory_order_release);
    // Runs with the stream's mutex held, so it must not call back into this stream. An event
    // record takes the event's mutex here, which fixes the order as stream first, then event. A
    // synchroniser that saw completed_seen early still waits for the mutex, and so for this call.
    if (item.at_completion) item.at_completion();
    cv.notify_all();
  }
}

// Waits for the work submitted before the call (work queued meanwhile by other threads is not
// waited for, as with a GPU stream).
void Stream::synchronize() {
  std::unique_lock<std::mutex> l(mu);
  // The goal is fixed at entry. With 3 items submitted and 1 completed it waits until completed is
  // 3; a fourth item queued meanwhile does not extend the wait.
  const uint64_t target = submitted;
  if (completed >= target) return;
  l.unlock();
  if (spin_until([&] { return completed_seen.load(std::memory_order_acquire) >= target; })) {
    l.lock();  // pairs with the worker's update, so the work's effects are visible
    return;
  }
  l.lock();
  cv.wait(l, [&] { return completed >= target; });
}

bool Stream::idle() {
  std::lock_guard<std::mutex> l(mu);
  // An item being run has left the queue but is not yet counted as completed, so comparing the
  // counts reports the stream busy where testing for an empty queue would not.
  return completed == submitted;
}

// Creates the context's default stream, and with it a worker thread, on first use. The mutex keeps
// two threads from creating two. The stream joins the context's set so that Context::synchronize()
// waits for it as well.
Stream* Context::get_default() {
  std::lock_guard<std::mutex> l(mu);
  if (!default_stream) {
    default_stream = new Stream;
    default_stream->ctx = this;
    streams.insert(default_stream);
  }
  return default_stream;
}

void Context::synchronize() {
  std::vector<Stream*> all;
  {
    std::lock_guard<std::mutex> l(mu);
    all.assign(streams.begin(), streams.end());
  }
  for (Stream* s : all) s->synchronize();
}

// Turns a stream handle into a Stream. The three reserved values share the current context's
// default stream and so need a current context; an explicit handle needs only initialisation, as
// the stream knows its own context. On failure out is left unwritten.
unsigned resolve_stream(CUstream h, Stream** out) {
  auto raw = reinterpret_cast<uintptr_t>(h);
  if (raw == 0 || raw == 1 || raw == 2) {  // null, CU_STREAM_LEGACY, CU_STREAM_PER_THREAD
    Context* c = nullptr;
    if (unsigned st = need_ctx(&c)) return st;
    *out = c->get_default();
    return kSuccess;
  }
  if (!initialized()) return kNotInitialized;
  auto* s = reinterpret_cast<Stream*>(h);
  // The pointer is only compared with the live streams here and not followed, so an unknown or
  // destroyed handle is refused without reading through it.
  if (!streams().has(s)) return kInvalidHandle;
  *out = s;
  return kSuccess;
}

uint64_t device_bytes_in_use() {
  uint64_t bytes = 0;
  simdev_device_memory(&bytes, nullptr, nullptr);
  return bytes;
}

}  // namespace sim

namespace sim::impl {

// ---- init, devices ----

CUresult cuInit(unsigned int flags) {
  if (flags != 0) return R(kInvalidValue);
  (void)config();
  // Set after the configuration is loaded, so a thread that finds the driver initialised does not
  // meet it half set up. Calling cuInit again only repeats the store.
  g_initialized.store(true, std::memory_order_release);
  return R(kSuccess);
}

// Needs no cuInit. CUDA encodes versions as major * 1000 + minor * 10, so 12060 stands for 12.6;
// cuCtxGetApiVersion reports the same number, and the two should change together.
CUresult cuDriverGetVersion(int* v) {
  if (!v) return R(kInvalidValue);
  *v = 12060;
  return R(kSuccess);
}

// Lack of initialisation is reported ahead of a bad ordinal. When no devices are configured, every
// ordinal is refused.
static unsigned check_dev(CUdevice d) {
  if (!initialized()) return kNotInitialized;
  if (d < 0 || d >= config().devices) return kInvalidDevice;
  return kSuccess;
}

// A device handle is simply its ordinal, which is why other calls can test it against the
// configured count.
CUresult cuDeviceGet(CUdevice* d, int ordinal) {
  if (!initialized()) return R(kNotInitialized);
  if (!d) return R(kInvalidValue);
  if (ordinal < 0 || ordinal >= config().devices) return R(kInvalidDevice);
  *d = ordinal;
  return R(kSuccess);
}

CUresult cuDeviceGetCount(int* n) {
  if (!initialized()) return R(kNotInitialized);
  if (!n) return R(kInvalidValue);
  *n = config().devices;
  return R(kSuccess);
}

CUresult cuDeviceGetName(char* name, int len, CUdevice d) {
  if (unsigned st = check_dev(d)) return R(st);
  if (!name || len <= 0) return R(kInvalidValue);
  // snprintf cuts a long name to fit and still terminates it: with len 4, "abcdef" comes back as
  // "abc". The call succeeds in that case too.
  std::snprintf(name, static_cast<size_t>(len), "%s", config().name.c_str());
  return R(kSuccess);
}

CUresult cuDeviceGetUuid_v2(CUuuid* u, CUdevice d) {
  if (unsigned st = check_dev(d)) return R(st);
  if (!u) return R(kInvalidValue);
  // Deterministic per ordinal, shaped like a version-4 UUID.
  static const unsigned char base[16] = {0x6e, 0x75, 0x76, 0x6f, 0x73, 0x69, 0x6d, 0x64,
                                         0x65, 0x76, 0x2d, 0x67, 0x70, 0x75, 0x00, 0x00};
  std::memcpy(u->bytes, base, 16);
  // The version and variant bits are forced while the remaining bits of both bytes keep their base
  // value: the high four bits of byte 6 become 4, and the top two bits of byte 8 become binary 10.
  u->bytes[6] = static_cast<char>(0x40 | (base[6] & 0x0f));
  u->bytes[8] = static_cast<char>(0x80 | (base[8] & 0x3f));
  // Only this byte differs between devices. The configuration allows at most 16, so the ordinal
  // fits.
  u->bytes[15] = static_cast<char>(d);
  return R(kSuccess);
}

CUresult cuDeviceGetUuid(CUuuid* u, CUdevice d) { return cuDeviceGetUuid_v2(u, d); }

CUresult cuDeviceTotalMem_v2(size_t* bytes, CUdevice d) {
  if (unsigned st = check_dev(d)) return R(st);
  if (!bytes) return R(kInvalidValue);
  *bytes = config().memory;
  return R(kSuccess);
}

// Answers from fixed numbers, apart from the few values that come from the configuration or follow
// from the compute capability. It does no checking; cuDeviceGetAttribute has tested the device and
// the range before calling.
static int attribute(int a) {
  const Config& c = config();
  // One number makes the capability easy to compare: 8.6 becomes 86.
  int cc = c.cc_major * 10 + c.cc_minor;
  // The larger shared memory limit depends on the capability: 90 and up gives 232448, exactly 80
  // gives 166912, 81 to 89 gives 101376, and anything lower gives 65536.
  int smem_optin = cc >= 90 ? 232448 : cc >= 80 ? (cc == 80 ? 166912 : 101376) : 65536;
  switch (a) {
    case CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_BLOCK: return 1024;
    case CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_X: return 1024;
    case CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_Y: return 1024;
    case CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_Z: return 64;
    case CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_X: return 2147483647;
    case CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_Y: return 65535;
    case CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_Z: return 65535;
    case CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_BLOCK: return 49152;
    case CU_DEVICE_ATTRIBUTE_TOTAL_CONSTANT_MEMORY: return 65536;
    case CU_DEVICE_ATTRIBUTE_WARP_SIZE: return 32;
    case CU_DEVICE_ATTRIBUTE_MAX_PITCH: return 2147483647;
    case CU_DEVICE_ATTRIBUTE_MAX_REGISTERS_PER_BLOCK: return 65536;
    case CU_DEVICE_ATTRIBUTE_CLOCK_RATE: return 1410000;
    case CU_DEVICE_ATTRIBUTE_TEXTURE_ALIGNMENT: return 512;
    case CU_DEVICE_ATTRIBUTE_GPU_OVERLAP: return 1;
    case CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT: return c.sms;
    case CU_DEVICE_ATTRIBUTE_KERNEL_EXEC_TIMEOUT: return 0;
    case CU_DEVICE_ATTRIBUTE_INTEGRATED: return 0;
    case CU_DEVICE_ATTRIBUTE_CAN_MAP_HOST_MEMORY: return 1;
    case CU_DEVICE_ATTRIBUTE_COMPUTE_MODE: return 0;
    case CU_DEVICE_ATTRIBUTE_CONCURRENT_KERNELS: return 1;
    case CU_DEVICE_ATTRIBUTE_ECC_ENABLED: return 0;
    case CU_DEVICE_ATTRIBUTE_PCI_BUS_ID: return 0;
    case CU_DEVICE_ATTRIBUTE_PCI_DEVICE_ID: return 0;
    case CU_DEVICE_ATTRIBUTE_TCC_DRIVER: return 0;
    case CU_DEVICE_ATTRIBUTE_MEMORY_CLOCK_RATE: return 1215000;
    case CU_DEVICE_ATTRIBUTE_GLOBAL_MEMORY_BUS_WIDTH: return 5120;
    case CU_DEVICE_ATTRIBUTE_L2_CACHE_SIZE: return 40 * 1024 * 1024;
    case CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_MULTIPROCESSOR: return 2048;
    case CU_DEVICE_ATTRIBUTE_ASYNC_ENGINE_COUNT: return 2;
    case CU_DEVICE_ATTRIBUTE_UNIFIED_ADDRESSING: return 1;
    case CU_DEVICE_ATTRIBUTE_PCI_DOMAIN_ID: return 0;
    case CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR: return c.cc_major;
    case CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR: return c.cc_minor;
    case CU_DEVICE_ATTRIBUTE_STREAM_PRIORITIES_SUPPORTED: return 1;
    case CU_DEVICE_ATTRIBUTE_GLOBAL_L1_CACHE_SUPPORTED: return 1;
    case CU_DEVICE_ATTRIBUTE_LOCAL_L1_CACHE_SUPPORTED: return 1;
    // The per-block limit plus the 1024 bytes reported below as reserved per block. For capability
    // 8.0 that is 166912 + 1024 = 167936, so a change to the reserved size belongs in both places.
    case CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_MULTIPROCESSOR: return smem_optin + 1024;
    case CU_DEVICE_ATTRIBUTE_MAX_REGISTERS_PER_MULTIPROCESSOR: return 65536;
    case CU_DEVICE_ATTRIBUTE_MANAGED_MEMORY: return 1;
    case CU_DEVICE_ATTRIBUTE_MULTI_GPU_BOARD: return 0;
    case CU_DEVICE_ATTRIBUTE_MULTI_GPU_BOARD_GROUP_ID: return 0;
    case CU_DEVICE_ATTRIBUTE_HOST_NATIVE_ATOMIC_SUPPORTED: return 1;
    case CU_DEVICE_ATTRIBUTE_SINGLE_TO_DOUBLE_PRECISION_PERF_RATIO: return 2;
    case CU_DEVICE_ATTRIBUTE_PAGEABLE_MEMORY_ACCESS: return 1;
    case CU_DEVICE_ATTRIBUTE_CONCURRENT_MANAGED_ACCESS: return 1;
    case CU_DEVICE_ATTRIBUTE_COMPUTE_PREEMPTION_SUPPORTED: return 1;
    case CU_DEVICE_ATTRIBUTE_COOPERATIVE_LAUNCH: return 0;
    case CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_BLOCK_OPTIN: return smem_optin;
    case CU_DEVICE_ATTRIBUTE_DIRECT_MANAGED_MEM_ACCESS_FROM_HOST: return 1;
    case CU_DEVICE_ATTRIBUTE_HANDLE_TYPE_POSIX_FILE_DESCRIPTOR_SUPPORTED: return 1;
    case CU_DEVICE_ATTRIBUTE_MAX_BLOCKS_PER_MULTIPROCESSOR: return 32;
    case CU_DEVICE_ATTRIBUTE_RESERVED_SHARED_MEMORY_PER_BLOCK: return 1024;
    case CU_DEVICE_ATTRIBUTE_MEMORY_POOLS_SUPPORTED: return c.pools ? 1 : 0;
    case CU_DEVICE_ATTRIBUTE_CLUSTER_LAUNCH: return cc >= 90 ? 1 : 0;
    default: return 0;  // features the simulated device does not have
  }
}

CUresult cuDeviceGetAttribute(int* v, CUdevice_attribute a, CUdevice d) {
  if (unsigned st = check_dev(d)) return R(st);
  // A number from 1 to 135 that attribute() does not list succeeds with the value 0; only numbers
  // outside that range are an error.
  if (!v || a < 1 || a > 135) return R(kInvalidValue);
  *v = attribute(a);
  return R(kSuccess);
}

CUresult cuDeviceComputeCapability(int* major, int* minor, CUdevice d) {
  if (unsigned st = check_dev(d)) return R(st);
  if (!major || !minor) return R(kInvalidValue);
  *major = config().cc_major;
  *minor = config().cc_minor;
  return R(kSuccess);
}

CUresult cuDeviceGetPCIBusId(char* id, int len, CUdevice d) {
  if (unsigned st = check_dev(d)) return R(st);
  if (!id || len <= 0) return R(kInvalidValue);
  // The bus number is the ordinal plus one in hexadecimal: device 0 gives 0000:01:00.0 and device
  // 15 gives 0000:10:00.0. The text is 12 characters long, so a buffer under 13 bytes receives it
  // cut short.
  std::snprintf(id, static_cast<size_t>(len), "0000:%02x:00.0", d + 1);
  return R(kSuccess);
}

CUresult cuDeviceCanAccessPeer(int* can, CUdevice a, CUdevice b) {
  if (unsigned st = check_dev(a)) return R(st);
  if (unsigned st = check_dev(b)) return R(st);
  // Both devices are checked before the comparison. A device does not count as its own peer, so
  // equal ordinals give 0.
  if (!can) return R(kInvalidValue);
  *can = a != b ? 1 : 0;
  return R(kSuccess);
}

// ---- contexts ----

CUresult cuDevicePrimaryCtxRetain(CUcontext* out, CUdevice d) {
  if (unsigned st = check_dev(d)) return R(st);
  if (!out) return R(kInvalidValue);
  Context* c = primary(d);
  c->refs.fetch_add(1);
  c->active.store(true);
  *out = reinterpret_cast<CUcontext>(c);
  return R(kSuccess);
}

CUresult cuDevicePrimaryCtxRelease_v2(CUdevice d) {
  if (unsigned st = check_dev(d)) return R(st);
  Context* c = primary(d);
  // The loop lowers the count only if it is still the value that was tested; a failed exchange
  // reloads refs and tests again, so the count cannot drop below zero. Afterwards refs holds the
  // count before the decrement. After two retains, the first release sees 2 and leaves the context
  // active, the second sees 1 and deactivates it, and a third returns kInvalidContext.
  int refs = c->refs.load();
  do {
    if (refs <= 0) return R(kInvalidContext);
  } while (!c->refs.compare_exchange_weak(refs, refs - 1));
  if (refs == 1) {
    // The last release deactivates the context; its work is finished first. Allocations are
    // kept registered (and counted as live), so leak checks still see what was not freed.
    c->synchronize();
    c->active.store(false);
  }
  return R(kSuccess);
}

// Works without a retain: a primary context that has not been retained simply reports itself
// inactive.
CUresult cuDevicePrimaryCtxGetState(CUdevice d, unsigned int* flags, int* active) {
  if (unsigned st = check_dev(d)) return R(st);
  if (!flags || !active) return R(kInvalidValue);
  Context* c = primary(d);
  *flags = c->flags.load();
  *active = c->active.load() ? 1 : 0;
  return R(kSuccess);
}

CUresult cuDevicePrimaryCtxSetFlags_v2(CUdevice d, unsigned int flags) {
  if (unsigned st = check_dev(d)) return R(st);
  // Bits outside the mask are refused before anything is stored. The flags replace the previous
  // ones entirely and may be set while the context is inactive.
  if (flags & ~static_cast<unsigned>(CU_CTX_FLAGS_MASK)) return R(kInvalidValue);
  primary(d)->flags.store(flags);
  return R(kSuccess);
}

CUresult cuDevicePrimaryCtxReset_v2(CUdevice d) {
  if (unsigned st = check_dev(d)) return R(st);
  Context* c = primary(d);
  c->synchronize();
  // Drops every reference at once, whatever the count, so a release by an earlier holder then
  // fails with kInvalidContext until the context is retained again. Threads may still have it on
  // their stacks; need_ctx refuses it there.
  c->refs.store(0);
  c->active.store(false);
  c->flags.store(0);
  return R(kSuccess);
}

// The new context becomes current on the calling thread by being pushed, so the previous one comes
// back when it is popped or destroyed.
CUresult cuCtxCreate_v2(CUcontext* out, unsigned int flags, CUdevice d) {
  if (unsigned st = check_dev(d)) return R(st);
  if (!out || (flags & ~static_cast<unsigned>(CU_CTX_FLAGS_MASK))) return R(kInvalidValue);
  auto* c = new Context;
  c->device = d;
  c->refs.store(1);
  c->flags.store(flags);
  c->active.store(true);
  created_contexts().add(c);
  ctx_stack().push_back(c);
  *out = reinterpret_cast<CUcontext>(c);
  return R(kSuccess);
}

CUresult cuCtxDestroy_v2(CUcontext h) {
  if (!initialized()) return R(kNotInitialized);
  auto* c = reinterpret_cast<Context*>(h);
  // Removal from the table decides who may destroy: of two calls with the same handle only one
  // succeeds. Primary contexts are not in the table and are refused. It comes before the wait, so
  // the handle can no longer be made current meanwhile.
  if (!c || !created_contexts().remove(c)) return R(kInvalidContext);
  c->synchronize();
  c->active.store(false);
  // The context may be on this thread's stack more than once, so each occurrence is blanked and
  // then erased. Null is not pushed elsewhere, so only these entries go. Other threads' stacks
  // cannot be reached from here; there the cleared active flag makes need_ctx fail.
  auto& st = ctx_stack();
  for (auto& e : st)
    if (e == c) e = nullptr;
  std::erase(st, nullptr);
  // The object stays allocated: stale handles keep failing cleanly instead of dangling.
  retire(c);
  return R(kSuccess);
}

// Null passes because cuCtxSetCurrent gives it a meaning; callers that do not accept null test for
// it themselves. Reading c->primary of a destroyed context works only because cuCtxDestroy_v2
// keeps the object allocated.
static unsigned check_ctx_handle(Context* c) {
  if (!c) return kSuccess;
  if (c->primary) return kSuccess;
  return created_contexts().has(c) ? kSuccess : kInvalidContext;
}

CUresult cuCtxGetCurrent(CUcontext* out) {
  if (!initialized()) return R(kNotInitialized);
  if (!out) return R(kInvalidValue);
  *out = reinterpret_cast<CUcontext>(current());
  return R(kSuccess);
}

// Replaces the top of the stack rather than adding to it, and null removes the top. From [A, B],
// setting C gives [A, C]; setting null then gives [A], which makes A current and not nothing.
CUresult cuCtxSetCurrent(CUcontext h) {
  if (!initialized()) return R(kNotInitialized);
  auto* c = reinterpret_cast<Context*>(h);
  if (unsigned st = check_ctx_handle(c)) return R(st);
  auto& st = ctx_stack();
  if (!c) {
    if (!st.empty()) st.pop_back();
  } else if (st.empty()) {
    st.push_back(c);
  } else {
    st.back() = c;
  }
  return R(kSuccess);
}

CUresult cuCtxPushCurrent_v2(CUcontext h) {
  if (!initialized()) return R(kNotInitialized);
  auto* c = reinterpret_cast<Context*>(h);
  if (!c) return R(kInvalidContext);
  if (unsigned st = check_ctx_handle(c)) return R(st);
  ctx_stack().push_back(c);
  return R(kSuccess);
}

// out is optional. The context is only taken off this thread's stack: its references and active
// flag stay as they were.
CUresult cuCtxPopCurrent_v2(CUcontext* out) {
  if (!initialized()) return R(kNotInitialized);
  auto& st = ctx_stack();
  if (st.empty()) return R(kInvalidContext);
  if (out) *out = reinterpret_cast<CUcontext>(st.back());
  st.pop_back();
  return R(kSuccess);
}

CUresult cuCtxGetDevice(CUdevice* d) {
  Context* c = nullptr;
  if (unsigned st = need_ctx(&c)) return R(st);
  if (!d) return R(kInvalidValue);
  *d = c->device;
  return R(kSuccess);
}

CUresult cuCtxGetFlags(unsigned int* flags) {
  Context* c = nullptr;
  if (unsigned st = need_ctx(&c)) return R(st);
  if (!flags) return R(kInvalidValue);
  *flags = c->flags.load();
  return R(kSuccess);
}

CUresult cuCtxSetFlags(unsigned int flags) {
  Context* c = nullptr;
  if (unsigned st = need_ctx(&c)) return R(st);
  if (flags & ~static_cast<unsigned>(CU_CTX_FLAGS_MASK)) return R(kInvalidValue);
  c->flags.store(flags);
  return R(kSuccess);
}

CUresult cuCtxSynchronize() {
  Context* c = nullptr;
  if (unsigned st = need_ctx(&c)) return R(st);
  // Waiting is not allowed during a capture, so the call fails without waiting and invalidates the
  // global-mode captures.
  if (captures_in_progress().load() > 0) return R(capture_violation());
  c->synchronize();
  return R(kSuccess);
}

CUresult cuCtxGetApiVersion(CUcontext h, unsigned int* v) {
  if (!initialized()) return R(kNotInitialized);
  // A null handle asks about the current context; if there is none either, the call fails.
  auto* c = h ? reinterpret_cast<Context*>(h) : current();
  if (!c || check_ctx_handle(c)) return R(kInvalidContext);
  if (!v) return R(kInvalidValue);
  *v = 12060;
  return R(kSuccess);
}

CUresult cuCtxGetStreamPriorityRange(int* least, int* greatest) {
  if (unsigned st = need_ctx(nullptr)) return R(st);
  // A lower number means a higher priority, hence 0 as least and -5 as greatest.
  // cuStreamCreateWithPriority clamps to the same bounds, so change both together. Either pointer
  // may be null.
  if (least) *least = 0;
  if (greatest) *greatest = -5;
  return R(kSuccess);
}

CUresult cuCtxGetCacheConfig(CUfunc_cache* cfg) {
  if (unsigned st = need_ctx(nullptr)) return R(st);
  if (!cfg) return R(kInvalidValue);
  *cfg = CU_FUNC_CACHE_PREFER_NONE;
  return R(kSuccess);
}

// The preference is checked for range but not kept, so cuCtxGetCacheConfig goes on reporting
// CU_FUNC_CACHE_PREFER_NONE.
CUresult cuCtxSetCacheConfig(CUfunc_cache cfg) {
  if (unsigned st = need_ctx(nullptr)) return R(st);
  if (cfg < 0 || cfg > 3) return R(kInvalidValue);
  return R(kSuccess);
}

CUresult cuCtxGetLimit(size_t* v, CUlimit limit) {
  if (unsigned st = need_ctx(nullptr)) return R(st);
  if (!v) return R(kInvalidValue);
  // The limits are constants, for example 8 << 20 = 8388608 bytes for the heap. An unlisted limit
  // returns kNotSupported and leaves the output unwritten.
  switch (limit) {
    case 0: *v = 1024; break;              // stack size
    case 1: *v = 1 << 20; break;           // printf FIFO
    case 2: *v = 8 << 20; break;           // malloc heap
    case 3: *v = 2; break;                 // device runtime sync depth
    case 4: *v = 2048; break;              // pending launches
    case 5: *v = 32; break;                // max L2 fetch granularity
    case 6: *v = 0; break;                 // persisting L2
    default: return R(kNotSupported);
  }
  return R(kSuccess);
}

// ---- status names ----

namespace {
// The rows in error_table.inc are initialised by position, so the order of these fields must match
// them.
struct ErrorEntry {
  unsigned code;
  const char* name;
  const char* text;
};
constexpr ErrorEntry kErrors[] = {
#include "error_table.inc"
};
// Searches from the start and returns the first row with the code, or null. The rows are constants
// with static storage, so the pointers handed out stay valid and callers must not free them.
const ErrorEntry* find_error(CUresult e) {
  for (const auto& x : kErrors)
    if (x.code == static_cast<unsigned>(e)) return &x;
  return nullptr;
}
}  // namespace

// Needs neither cuInit nor a context, so it can also name the error of a failed initialisation. An
// unknown code sets the output to null and returns kInvalidValue.
CUresult cuGetErrorName(CUresult e, const char** out) {
  if (!out) return R(kInvalidValue);
  const ErrorEntry* x = find_error(e);
  *out = x ? x->name : nullptr;
  return R(x ? kSuccess : kInvalidValue);
}

CUresult cuGetErrorString(CUresult e, const char** out) {
  if (!out) return R(kInvalidValue);
  const ErrorEntry* x = find_error(e);
  *out = x ? x->text : nullptr;
  return R(x ? kSuccess : kInvalidValue);
}

// ---- profiler ----

CUresult cuProfilerStart() {
  if (unsigned st = need_ctx(nullptr)) return R(st);
  std::lock_guard<std::mutex> l(g_profiler_mu);
  g_profiling = true;  // starting twice is harmless, as with the real profiler switch
  return R(kSuccess);
}

CUresult cuProfilerStop() {
  if (unsigned st = need_ctx(nullptr)) return R(st);
  std::lock_guard<std::mutex> l(g_profiler_mu);
  g_profiling = false;
  return R(kSuccess);
}

// ---- streams ----

CUresult cuStreamCreateWithPriority(CUstream* out, unsigned int flags, int priority) {
  Context* c = nullptr;
  if (unsigned st = need_ctx(&c)) return R(st);
  if (!out || flags > 1) return R(kInvalidValue);
  auto* s = new Stream;
  s->ctx = c;
  s->flags = flags;
  // A priority out of range is adjusted, not refused: 3 becomes 0, -9 becomes -5, and -2 stays.
  s->priority = priority > 0 ? 0 : priority < -5 ? -5 : priority;  // clamped to the range
  {
    // A stream is registered twice: in its context's set, which Context::synchronize() walks, and
    // in the global table, which resolve_stream() uses to recognise the handle. cuStreamDestroy_v2
    // must undo both.
    std::lock_guard<std::mutex> l(c->mu);
    c->streams.insert(s);
  }
  streams().add(s);
  *out = reinterpret_cast<CUstream>(s);
  return R(kSuccess);
}

CUresult cuStreamCreate(CUstream* out, unsigned int flags) {
  return cuStreamCreateWithPriority(out, flags, 0);
}

CUresult cuStreamDestroy_v2(CUstream h) {
  if (!initialized()) return R(kNotInitialized);
  auto* s = reinterpret_cast<Stream*>(h);
  // The reserved handles are not in the table, so a default stream cannot be destroyed this way.
  if (!s || !streams().has(s)) return R(kInvalidHandle);
  {
    std::lock_guard<std::mutex> l(s->mu);
    // Refused while a capture is open, before anything is unregistered, so the stream stays fully
    // usable. The lock's scope ends before the delete below, because the mutex is part of the
    // object.
    if (s->capture) return R(kIllegalState);
  }
  streams().remove(s);
  {
    // The stream may outlive its context. This access still works then, since cuCtxDestroy_v2
    // retires the context instead of deleting it.
    std::lock_guard<std::mutex> l(s->ctx->mu);
    s->ctx->streams.erase(s);
  }
  delete s;  // finishes the queued work first (the worker drains before it stops)
  return R(kSuccess);
}

// Takes the stream's mutex itself, so callers must not already hold it.
static bool capturing(Stream* s) {
  std::lock_guard<std::mutex> l(s->mu);
  return s->capture != nullptr;
}

CUresult cuStreamSynchronize(CUstream h) {
  Stream* s = nullptr;
  if (unsigned st = resolve_stream(h, &s)) return R(st);
  if (capturing(s)) {
    std::lock_guard<std::mutex> l(s->mu);
    // Waiting on a capturing stream spoils its capture in any mode, unlike capture_violation(),
    // which marks only global-mode ones.
    s->capture_status = CU_STREAM_CAPTURE_STATUS_INVALIDATED;
    return R(kCaptureUnsupported);
  }
  s->synchronize();
  return R(kSuccess);
}

CUresult cuStreamQuery(CUstream h) {
  Stream* s = nullptr;
  if (unsigned st = resolve_stream(h, &s)) return R(st);
  if (capturing(s)) {
    std::lock_guard<std::mutex> l(s->mu);
    s->capture_status = CU_STREAM_CAPTURE_STATUS_INVALIDATED;
    return R(kCaptureUnsupported);
  }
  // Not ready is an ordinary answer here, meaning that queued or running work remains.
  return R(s->idle() ? kSuccess : kNotReady);
}

CUresult cuStreamWaitEvent(CUstream h, CUevent he, unsigned int flags) {
  Stream* s = nullptr;
  if (unsigned st = resolve_stream(h, &s)) return R(st);
  std::shared_ptr<Event> e = find_event(he);
  if (!e) return R(kInvalidHandle);
  if (flags > 1) return R(kInvalidValue);
  uint64_t target;
  {
    std::lock_guard<std::mutex> l(e->mu);
    target = e->recorded;  // waits only for the work recorded before this call
  }
  if (target == 0) return R(kSuccess);  // never recorded: nothing to wait for
  // The wait happens on the stream's worker, holding back later work in this stream while the
  // caller returns at once. The copied shared pointer keeps the event alive if its handle is
  // destroyed first. With two records made so far the target is 2, and a third does not lengthen
  // the wait.
  s->enqueue([e, target] {
    std::unique_lock<std::mutex> l(e->mu);
    e->cv.wait(l, [&] { return e->completed >= target; });
  });
  return R(kSuccess);
}

CUresult cuStreamGetFlags(CUstream h, unsigned int* flags) {
  Stream* s = nullptr;
  if (unsigned st = resolve_stream(h, &s)) return R(st);
  if (!flags) return R(kInvalidValue);
  *flags = s->flags;
  return R(kSuccess);
}

CUresult cuStreamGetPriority(CUstream h, int* p) {
  Stream* s = nullptr;
  if (unsigned st = resolve_stream(h, &s)) return R(st);
  if (!p) return R(kInvalidValue);
  *p = s->priority;
  return R(kSuccess);
}

// For a reserved handle this returns the current context, which owns the default stream that the
// handle resolves to.
CUresult cuStreamGetCtx(CUstream h, CUcontext* out) {
  Stream* s = nullptr;
  if (unsigned st = resolve_stream(h, &s)) return R(st);
  if (!out) return R(kInvalidValue);
  *out = reinterpret_cast<CUcontext>(s->ctx);
  return R(kSuccess);
}

CUresult cuStreamGetId(CUstream h, unsigned long long* id) {
  Stream* s = nullptr;
  if (unsigned st = resolve_stream(h, &s)) return R(st);
  if (!id) return R(kInvalidValue);
  *id = s->id;
  return R(kSuccess);
}

CUresult cuLaunchHostFunc(CUstream h, CUhostFn fn, void* data) {
  Stream* s = nullptr;
  if (unsigned st = resolve_stream(h, &s)) return R(st);
  if (!fn) return R(kInvalidValue);
  // fn runs on the stream's worker thread, in order with the other work, and data must stay valid
  // until then. fn must not synchronise its own stream: its item counts as completed only after it
  // returns.
  s->enqueue([fn, data] { fn(data); });
  return R(kSuccess);
}

// ---- events ----

CUresult cuEventCreate(CUevent* out, unsigned int flags) {
  if (unsigned st = need_ctx(nullptr)) return R(st);
  if (!out || flags > 7) return R(kInvalidValue);
  // An interprocess event must also have timing disabled: flags 4 alone are refused, 6 is
  // accepted.
  if ((flags & CU_EVENT_INTERPROCESS) && !(flags & CU_EVENT_DISABLE_TIMING))
    return R(kInvalidValue);
  *out = make_event(flags);
  return R(kSuccess);
}

CUresult cuEventDestroy_v2(CUevent h) {
  if (!initialized()) return R(kNotInitialized);
  // Work already queued may still signal or wait on the event: it holds the object, which
  // goes when the last such work has run.
  if (!destroy_event(h)) return R(kInvalidHandle);
  return R(kSuccess);
}

CUresult cuEventRecordWithFlags(CUevent he, CUstream h, unsigned int flags) {
  if (!initialized()) return R(kNotInitialized);
  std::shared_ptr<Event> e = find_event(he);
  if (!e) return R(kInvalidHandle);
  if (flags > 1) return R(kInvalidValue);
  Stream* s = nullptr;
  if (unsigned st = resolve_stream(h, &s)) return R(st);
  if (capturing(s)) {
    // Captured record: the event is recorded each time the graph runs.
    s->enqueue([e] {
      std::lock_guard<std::mutex> l(e->mu);
      e->when = std::chrono::steady_clock::now();
      e->completed = ++e->recorded;
      e->cv.notify_all();
    });
    return R(kSuccess);
  }
  uint64_t gen;
  {
    // Each record gets the next generation number, and the event is pending until completed
    // reaches it. The event's lock is released before enqueue takes the stream's, since the worker
    // takes them in the opposite order.
    std::lock_guard<std::mutex> l(e->mu);
    gen = ++e->recorded;
  }
  // Completed as the stream counts the record done, so a stream query made after the event
  // is seen complete sees the stream's work up to it done as well.
  s->enqueue({}, {}, [e, gen] {
    std::lock_guard<std::mutex> l(e->mu);
    e->when = std::chrono::steady_clock::now();
    // The count only moves up. If an event is recorded on two streams and generation 2 finishes
    // first, generation 1 finishing later must not set completed back to 1.
    if (e->completed < gen) e->completed = gen;
    e->cv.notify_all();
  });
  return R(kSuccess);
}

CUresult cuEventRecord(CUevent e, CUstream s) { return cuEventRecordWithFlags(e, s, 0); }

CUresult cuEventQuery(CUevent he) {
  if (!initialized()) return R(kNotInitialized);
  std::shared_ptr<Event> e = find_event(he);
  if (!e) return R(kInvalidHandle);
  std::lock_guard<std::mutex> l(e->mu);
  // An event that has not been recorded has both counts at 0 and so reports success.
  return R(e->completed >= e->recorded ? kSuccess : kNotReady);
}

CUresult cuEventSynchronize(CUevent he) {
  if (!initialized()) return R(kNotInitialized);
  std::shared_ptr<Event> e = find_event(he);
  if (!e) return R(kInvalidHandle);
  std::unique_lock<std::mutex> l(e->mu);
  // Fixed at entry, so a record made by another thread during the wait does not prolong it. For an
  // unrecorded event the target is 0 and the call returns at once.
  uint64_t target = e->recorded;
  e->cv.wait(l, [&] { return e->completed >= target; });
  return R(kSuccess);
}

// Gives the time from a to b in milliseconds, negative if b was reached first; 250 microseconds
// come out as 0.25. Both events must have timing enabled and a completed record: an unrecorded one
// is an invalid handle, a pending one is not ready.
CUresult cuEventElapsedTime(float* ms, CUevent a, CUevent b) {
  if (!initialized()) return R(kNotInitialized);
  if (!ms) return R(kInvalidValue);
  std::shared_ptr<Event> s = find_event(a), e = find_event(b);
  if (!s || !e) return R(kInvalidHandle);
  if ((s->flags | e->flags) & CU_EVENT_DISABLE_TIMING) return R(kInvalidHandle);
  std::chrono::steady_clock::time_point t0, t1;
  {
    // The two events are locked one after the other, not together, so passing the same event twice
    // or swapping the order in another thread cannot deadlock.
    std::lock_guard<std::mutex> l(s->mu);
    if (s->recorded == 0) return R(kInvalidHandle);
    if (s->completed < s->recorded) return R(kNotReady);
    t0 = s->when;
  }
  {
    std::lock_guard<std::mutex> l(e->mu);
    if (e->recorded == 0) return R(kInvalidHandle);
    if (e->completed < e->recorded) return R(kNotReady);
    t1 = e->when;
  }
  *ms = std::chrono::duration<float, std::milli>(t1 - t0).count();
  return R(kSuccess);
}

}  // namespace sim::impl
