// Internal state of the simulated driver: devices, contexts, streams, events, modules, graphs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "nuvo/kernel_abi.h"
#include "ombrix/driver/sys/types.hpp"
#include "simdev/control.h"

namespace sim {

using namespace ombrix::driver::sys;

// Status codes the simulated driver returns (numbers as published).
enum : unsigned {
  kSuccess = 0,
  kInvalidValue = 1,
  kOutOfMemory = 2,
  kNotInitialized = 3,
  kNoDevice = 100,
  kInvalidDevice = 101,
  kInvalidImage = 200,
  kInvalidContext = 201,
  kFileNotFound = 301,
  kInvalidHandle = 400,
  kIllegalState = 401,
  kNotFound = 500,
  kNotReady = 600,
  kProfilerAlreadyStarted = 7,
  kProfilerAlreadyStopped = 8,
  kNotPermitted = 800,
  kNotSupported = 801,
  kCaptureUnsupported = 900,
  kCaptureInvalidated = 901,
  kCaptureUnmatched = 903,
};

inline CUresult R(unsigned code) { return static_cast<CUresult>(code); }

// ---- configuration (environment, read once) ----
struct Config {
  int devices = 1;
  std::string name = "Nuvo Simulated GPU";
  int cc_major = 8;
  int cc_minor = 0;
  uint64_t memory = uint64_t{16} << 30;
  bool pools = true;
  int sms = 108;
};
const Config& config();

// ---- objects ----
struct Context;
struct Graph;

struct Stream {
  Context* ctx = nullptr;
  unsigned flags = 0;
  int priority = 0;
  uint64_t id = 0;

  std::mutex mu;
  std::condition_variable cv;
  // `work` runs outside the lock; `at_completion` runs under it as the item is counted
  // done, so whoever sees its effect (an event's completion) also sees the count.
  struct Item {
    std::function<void()> work;
    std::function<void()> at_completion;
  };
  std::deque<Item> queue;
  uint64_t submitted = 0;
  uint64_t completed = 0;
  // Mirrors of submitted and completed readable without the lock: the worker and
  // synchronize() poll them for a few microseconds before sleeping, since waking a sleeping
  // thread costs more than a short kernel takes.
  std::atomic<uint64_t> submitted_seen{0};
  std::atomic<uint64_t> completed_seen{0};
  bool stopping = false;
  std::thread worker;

  // Capture state (guarded by mu).
  Graph* capture = nullptr;
  int capture_status = 0;  // CU_STREAM_CAPTURE_STATUS_*
  int capture_mode = 0;
  uint64_t capture_id = 0;

  Stream();
  ~Stream();
  // Appends work; runs in order on the stream's worker. When the stream is capturing, the
  // work goes into the capture graph instead (validate is kept to recheck it at launch).
  void enqueue(std::function<void()> work, std::function<bool()> validate = {},
               std::function<void()> at_completion = {});
  void synchronize();
  bool idle();

 private:
  void run();
};

struct Event {
  unsigned flags = 0;
  std::mutex mu;
  std::condition_variable cv;
  uint64_t recorded = 0;   // generation of the latest record call
  uint64_t completed = 0;  // generation whose work has finished
  std::chrono::steady_clock::time_point when{};
};

struct Context {
  CUdevice device = 0;
  bool primary = false;
  std::atomic<int> refs{0};  // primary: retain count; created: 1 while alive
  std::atomic<unsigned> flags{0};
  std::atomic<bool> active{false};
  std::mutex mu;
  std::set<Stream*> streams;  // created streams (the default one too)
  Stream* default_stream = nullptr;
  Stream* get_default();
  void synchronize();
};

struct Module;
struct Function {
  Module* module = nullptr;
  std::string name;
  const nuvo_sim_kernel_info* info = nullptr;
  int max_dynamic_shared = 48 * 1024;
  int carveout = -1;
  int cache_config = 0;
  int cluster_attrs[6] = {0, 0, 0, 0, 0, 0};
};

// A further object of a module made by the linker (link.cpp): the first object is the
// module's own dl/memfd, the others follow in link order.
struct LinkedObject {
  void* dl = nullptr;
  int memfd = -1;
};

struct Module {
  Context* ctx = nullptr;
  uint64_t serial = 0;  // unique per load: tells a module from a later one at the same address
  void* dl = nullptr;
  int memfd = -1;
  std::mutex mu;
  std::map<std::string, std::unique_ptr<Function>> functions;
  std::vector<LinkedObject> linked;
  std::vector<uint64_t> globals;  // registered by cuModuleGetGlobal, unregistered at unload
};

// Link images (link.cpp): recognised by their header; opened into their objects (all or
// none); a module's symbol looked up in its objects in link order; a module's further
// objects and registered globals released at unload.
bool is_link_image(const void* image);
unsigned open_link_image(const void* image, std::vector<LinkedObject>& out);
void* find_module_symbol(Module* m, const char* symbol);
void release_module_extras(Module* m);

struct GraphNode {
  std::function<void()> run;
  std::function<bool()> validate;
};

struct Graph {
  std::vector<GraphNode> nodes;
  // Graph allocations made by cuMemAllocAsync while capturing, not (yet) freed in the graph:
  // the only memory a free during the capture may name.
  std::set<CUdeviceptr> allocations;
};

struct GraphExec {
  std::vector<GraphNode> nodes;
};

struct ExternalMemory {
  void* base = nullptr;
  uint64_t size = 0;
  std::vector<uint64_t> buffers;  // mapped buffer addresses still registered
};

// ---- global state ----
bool initialized();
// Per-thread context stack; the top is the current context.
std::vector<Context*>& ctx_stack();
Context* current();
// Status for functions that need an initialised driver and a current, active context.
unsigned need_ctx(Context** out);
Context* primary(CUdevice dev);

// Released modules and contexts are kept for the process, so their addresses are never
// reused by a later object (a stale handle stays refused by its registry) and work that
// still names one (a replay's module check) reads live memory. They are held here, so the
// leak checks of tests see them as kept, not lost.
void retire(const void* object);

// Live handle sets, so that stale or foreign handles give CUDA_ERROR_INVALID_HANDLE.
template <class T>
struct Handles {
  std::mutex mu;
  std::set<T*> live;
  void add(T* p) {
    std::lock_guard<std::mutex> l(mu);
    live.insert(p);
  }
  bool remove(T* p) {
    std::lock_guard<std::mutex> l(mu);
    return live.erase(p) == 1;
  }
  bool has(T* p) {
    std::lock_guard<std::mutex> l(mu);
    return live.count(p) == 1;
  }
};
Handles<Stream>& streams();
// The live event of a handle, or null: handles are numbers never given out twice, so a
// destroyed event's handle stays refused, and the object goes once no queued work holds it.
std::shared_ptr<Event> find_event(CUevent h);
Handles<Module>& modules();
Handles<Function>& functions();  // handles cuModuleGetFunction gave out, while loaded
Handles<Graph>& graphs();
Handles<GraphExec>& graph_execs();
Handles<ExternalMemory>& external_memories();
Handles<Context>& created_contexts();

// Resolves a stream handle (null and the two special handles mean the default stream of the
// current context). Returns 0 or a status.
unsigned resolve_stream(CUstream h, Stream** out);

// Any capture in progress in the process (global capture mode makes unsafe calls fail).
std::atomic<int>& captures_in_progress();
// Marks the capture of `s` as invalidated when an unsafe call meets it; returns the status.
unsigned capture_violation();

// Memory helpers.
inline bool dev_range(CUdeviceptr p, size_t n) {
  constexpr unsigned mask = (1u << SIMDEV_MEM_DEVICE) | (1u << SIMDEV_MEM_MANAGED) |
                            (1u << SIMDEV_MEM_EXTERNAL) | (1u << SIMDEV_MEM_HOST) |
                            (1u << SIMDEV_MEM_GLOBAL);
  return simdev_mem_check(p, n, mask) != 0;
}
uint64_t device_bytes_in_use();

// Stream-capture-aware submission of a launch (used by cuLaunchKernel and graph replay).
unsigned launch(Function* f, const unsigned grid[3], const unsigned block[3], unsigned shared,
                CUstream stream, void** params, void** extra);

}  // namespace sim
