// The runner's child process: everything that touches the GPU and the plug-in runs here,
// so that the plug-in ending the process (status 87 out of fuel, 82 device memory limit)
// ends only the child, and no GPU context ever crosses a fork.
//
// The child reports to the parent through `report_fd` as JSON lines, one event each:
//   {"event":"progress","text":...}
//   {"event":"device",...}  {"event":"instance",...}  {"event":"reference",...}
//   {"event":"call",...}    {"event":"counters","when":"before"|"after"|"exit",...}
//   {"event":"result",...}  {"event":"failure","stage":...,"message":...,"causes":[...]}
// An atexit handler sends the counters once more if the plug-in ends the process.
#pragma once

#include "options.hpp"

namespace nuvo_run {

// Runs the job and returns the child's exit status (0 when the job ran to its end,
// whatever the algorithm answered; 1 when the runner itself could not do its part).
int run_job(const Options& options, int report_fd);

}  // namespace nuvo_run
