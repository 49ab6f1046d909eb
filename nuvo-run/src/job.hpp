// The plug-in's process: the only process that loads the plug-in. It creates its own
// context, uploads the sealed instance into its own device buffers, locks itself down,
// loads the plug-in, composes the algorithm's module (the trusted finalize object linked
// with the algorithm's kernels), calls entry_point (or help), waits for every piece of work
// the call queued, and sends back only its answer, the nine counters and how the call
// ended, over the strict channel (channel.hpp). It computes no reference and no score.
#pragma once

#include "containment.hpp"
#include "nuvo/device_properties.h"
#include "options.hpp"

namespace nuvo_run {

struct PluginJob {
  const Options* options = nullptr;
  int channel_fd = -1;
  int instance_fd = -1;  // the sealed instance; -1 with --plugin-help
  nuvo::DeviceProperties device{};
  const containment::Policy* policy = nullptr;
};

// The process's exit status: 0 when the job ran to its end, whatever the algorithm
// answered; 1 when the harness could not do its part (it said why on the channel).
int run_plugin_process(const PluginJob& job, containment::Report& report);

}  // namespace nuvo_run
