// The runner's report: the events the child sent, the child's exit status and what it
// printed, gathered into one JSON document, and its rendering as a readable table.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nuvo_run {

struct ChildOutcome {
  std::vector<nlohmann::json> events;  // in the order received
  bool exited = false;                 // a normal exit (else killed by a signal)
  int status = 0;                      // exit status, or the signal number
  std::string stdout_text;             // what the child (the plug-in) printed
  double wall_seconds = 0;
  std::string last_step;               // the last progress line the child sent
};

// Builds the report. `outcome` field: "ok" (the call returned), "out of fuel" (status 87),
// "device memory limit exceeded" (status 82), "runner failure" or "crashed".
nlohmann::json build_report(const nlohmann::json& job, const ChildOutcome& child);

// The decimal signature from the line "Runtime signature: N" in `text`, or empty.
std::string printed_signature(const std::string& text);

std::string render_table(const nlohmann::json& report);

}  // namespace nuvo_run
