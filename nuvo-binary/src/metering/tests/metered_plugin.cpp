// A metered shared library loaded with dlopen, the way the host loads the plug-in. It has a
// static initialiser that allocates, which must leave the counters at their load values,
// and registers a function by every usual static-registration pattern: calls made through
// what load-time code stored run metered code like any other call.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

static std::vector<std::string> table = {"static", "initialiser", "with heap use beyond sso"};

extern "C" __attribute__((visibility("default"))) std::uint64_t plugin_work(int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) v.push_back(table[static_cast<std::size_t>(i) % table.size()]);
  std::uint64_t h = 0;
  for (const auto& s : v) h = h * 31 + s.size();
  return h;
}

namespace {

using Work = std::uint64_t (*)(int);

// The optimiser would drop an allocation nothing else sees.
void* volatile last_block = nullptr;

// The registered function: a loop with one 64-byte heap block per round.
[[gnu::noinline]] std::uint64_t registered_work(int n) {
  std::uint64_t h = 7;
  for (int i = 0; i < n; ++i) {
    auto* p = static_cast<std::uint64_t*>(std::malloc(64));
    last_block = p;
    p[0] = h;
    h = p[0] * 0x9e3779b97f4a7c15ull + static_cast<std::uint64_t>(i);
    std::free(p);
  }
  return h;
}

}  // namespace

// A constructor storing a function pointer (in a variable others can see, so that the
// optimiser cannot fold the pointer into a direct call).
extern "C" __attribute__((visibility("default"))) Work plugin_stored_pointer = nullptr;

namespace {

struct StorePointer {
  StorePointer() { plugin_stored_pointer = &registered_work; }
} store_pointer;

// A global std::function.
std::function<std::uint64_t(int)> global_function = registered_work;

// A map of function pointers filled by a registrar object's constructor.
std::map<std::string, Work>& registry() {
  static std::map<std::string, Work> functions;
  return functions;
}
struct Registrar {
  Registrar(const char* name, Work f) { registry()[name] = f; }
};
Registrar registrar("work", &registered_work);

// Objects registered by their constructor, called through a virtual function.
struct Task {
  virtual ~Task() = default;
  virtual std::uint64_t run(int n) = 0;
};
struct WorkTask : Task {
  std::uint64_t run(int n) override { return registered_work(n); }
};
std::vector<std::unique_ptr<Task>> tasks = [] {
  std::vector<std::unique_ptr<Task>> v;
  v.push_back(std::make_unique<WorkTask>());
  return v;
}();

}  // namespace

// way: 0 direct call, 1 stored pointer, 2 std::function, 3 registrar's map, 4 virtual.
extern "C" __attribute__((visibility("default"))) std::uint64_t plugin_registered(int way,
                                                                                  int n) {
  switch (way) {
    case 0: return registered_work(n);
    case 1: return plugin_stored_pointer(n);
    case 2: return global_function(n);
    case 3: return registry().at("work")(n);
    case 4: return tasks.front()->run(n);
    default: return 0;
  }
}
