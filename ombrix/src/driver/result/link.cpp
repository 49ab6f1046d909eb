/*
 * Wraps the driver's linker and its lookup of module globals. A link runs in order: create a
 * state, add inputs from memory or files, complete it, use the image, then destroy the state. The
 * image is borrowed from the state, so it must be loaded or copied before destroy. No state is
 * kept here between calls.
 */
#include "ombrix/driver/result/link.hpp"

#include "ombrix/driver/sys/sys.hpp"

namespace ombrix::driver::result {
namespace drv = ::ombrix::driver::sys::loaded;
using namespace ::ombrix::driver::sys;

namespace link {
DriverResult<CUlinkState> create(unsigned num_options, CUjit_option* options, void** values) {
  CUlinkState s = nullptr;
  if (auto r = check(drv::cuLinkCreate_v2(num_options, options, values, &s)); !r) return Err{r.error()};
  return s;
}
// No options are given for the single input, so those passed to create govern it. The name labels
// the input in the linker's log.
DriverResult<void> add_data(CUlinkState state, CUjitInputType type, const void* data,
                            std::size_t size, const std::string& name) {
  // The driver reads the data; its parameter is not const only by history.
  return check(drv::cuLinkAddData_v2(state, type, const_cast<void*>(data), size, name.c_str(), 0,
                                     nullptr, nullptr));
}
DriverResult<void> add_file(CUlinkState state, CUjitInputType type, const std::string& path) {
  return check(drv::cuLinkAddFile_v2(state, type, path.c_str(), 0, nullptr, nullptr));
}
DriverResult<std::pair<const void*, std::size_t>> complete(CUlinkState state) {
  void* image = nullptr;
  std::size_t size = 0;
  if (auto r = check(drv::cuLinkComplete(state, &image, &size)); !r) return Err{r.error()};
  return std::pair<const void*, std::size_t>{image, size};
}
DriverResult<void> destroy(CUlinkState state) { return check(drv::cuLinkDestroy(state)); }
}  // namespace link

namespace module {
// Both out values come from one call, so address and size belong to the same global.
DriverResult<std::pair<CUdeviceptr, std::size_t>> get_global(CUmodule m, const std::string& name) {
  CUdeviceptr p = 0;
  std::size_t bytes = 0;
  if (auto r = check(drv::cuModuleGetGlobal_v2(&p, &bytes, m, name.c_str())); !r) return Err{r.error()};
  return std::pair<CUdeviceptr, std::size_t>{p, bytes};
}
}  // namespace module

}  // namespace ombrix::driver::result
