// A metered shared library loaded with dlopen, the way the host loads the plug-in. It has a
// static initialiser that allocates, which must leave the counters at their load values.
#include <cstdint>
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
