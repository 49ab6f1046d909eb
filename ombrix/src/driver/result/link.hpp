// The driver's linker, one thin operation per call (cuLinkCreate_v2, cuLinkAddData_v2,
// cuLinkAddFile_v2, cuLinkComplete, cuLinkDestroy), and module globals (cuModuleGetGlobal_v2).
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "ombrix/driver/result/result.hpp"

namespace ombrix::driver::result {

namespace link {
// `options`/`values` must stay valid until destroy: the driver writes the logs' used sizes
// back into `values` when the link's calls run.
DriverResult<sys::CUlinkState> create(unsigned num_options, sys::CUjit_option* options, void** values);
DriverResult<void> add_data(sys::CUlinkState state, sys::CUjitInputType type, const void* data,
                            std::size_t size, const std::string& name);
DriverResult<void> add_file(sys::CUlinkState state, sys::CUjitInputType type, const std::string& path);
// The linked image, owned by `state` until destroy.
DriverResult<std::pair<const void*, std::size_t>> complete(sys::CUlinkState state);
DriverResult<void> destroy(sys::CUlinkState state);
}  // namespace link

namespace module {
// Device address and size of the global `name` of module `m`.
DriverResult<std::pair<sys::CUdeviceptr, std::size_t>> get_global(sys::CUmodule m, const std::string& name);
}  // namespace module

}  // namespace ombrix::driver::result
