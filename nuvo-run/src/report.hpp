// The runner's report: the events the child sent, the child's exit status and what it
// printed, gathered into one JSON document, and its rendering as a readable table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nuvo_run {

// What is kept of each of the plug-in's output streams; the rest is only counted.
inline constexpr std::size_t kOutputCap = 64 * 1024;

struct ChildOutcome {
  std::vector<nlohmann::json> events;  // in the order received
  bool exited = false;                 // a normal exit (else killed by a signal)
  int status = 0;                      // exit status, or the signal number
  bool killed = false;                 // the runner ended it (the time limit, a broken channel)
  std::string stdout_text;             // what the child (the plug-in) printed, capped
  std::uint64_t stdout_bytes = 0;      // ... and how much it printed
  std::string stderr_text;             // its standard error (fault reports), capped
  std::uint64_t stderr_bytes = 0;
  double wall_seconds = 0;             // the whole run
  double plugin_seconds = 0;           // the plug-in's process, start to end
  std::string last_step;               // the last progress line the child sent
  bool started = true;                 // the plug-in's process was started
  int plugin_step = -1;                // the last step the plug-in's process announced
  bool timed_out = false;              // the runner ended it at the time limit
  std::optional<std::string> violation;  // how the channel was broken
  nlohmann::json containment;          // what containment the plug-in's process applied
  nlohmann::json environment;          // the names in its environment
  nlohmann::json exception;            // an exception that escaped the plug-in
  std::string link_log;
  std::string solution_text;           // the answer scored, in the text form
};

// Builds the report; its `outcome` is one of the strings documented in nuvo-run/README.md
// (solved, no solution, invalid solution, error, fault, out of fuel, out of GPU fuel,
// device memory limit exceeded, timed out, crashed, exited, refused, runner failure, help).
nlohmann::json build_report(const nlohmann::json& job, const ChildOutcome& child);

// The runner's exit status for an outcome: 0 when the plug-in was measured (whatever it
// answered), 1 when the runner refused it, could not do its own part, or the call crashed
// or ended the process.
int exit_status_of(const std::string& outcome);

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string valid_utf8(const std::string& text);

// The decimal signature from the line "Runtime signature: N" in `text`, or empty.
std::string printed_signature(const std::string& text);

std::string render_table(const nlohmann::json& report);

}  // namespace nuvo_run
