// Where the runner's companions are (the simulated device, the challenge's kernels, the
// default plug-in). An installed runner, <prefix>/bin/nuvo-run, finds them under
// <prefix>/lib/nuvo/ and needs no build tree; a runner in the build tree uses the paths
// the build made them at.
#pragma once

#include <string>

namespace nuvo_run {

// <prefix>/lib/nuvo when this runner is an installed one, else empty.
const std::string& installed_lib_dir();

// `relative` under the installed lib/nuvo folder for an installed runner, else `built`.
std::string companion(const std::string& built, const char* relative);

}  // namespace nuvo_run
