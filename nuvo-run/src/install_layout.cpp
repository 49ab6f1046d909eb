#include "install_layout.hpp"

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace nuvo_run {

const std::string& installed_lib_dir() {
  static const std::string dir = [] {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::string();
    const std::filesystem::path lib = exe.parent_path().parent_path() / "lib" / "nuvo";
    // The simulated device's folder marks an installed layout: a build tree has none there.
    if (!std::filesystem::is_directory(lib / "simdev", ec)) return std::string();
    return lib.string();
  }();
  return dir;
}

std::string companion(const std::string& built, const char* relative) {
  const std::string& lib = installed_lib_dir();
  return lib.empty() ? built : lib + "/" + relative;
}

}  // namespace nuvo_run
