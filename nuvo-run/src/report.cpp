/*
 * Turns what the runner learned about one plug-in run into a JSON report and a readable table.
 * build_report copies the child's events into sections of the report, merges the score into the
 * result, then derives a single outcome from how the process ended and which events arrived.
 * render_table works only from that finished JSON, so anything it shows must first have been put
 * there by build_report. The outcome strings are shared by build_report, exit_status_of and
 * render_table as plain text, and a change to one has to be made in all three.
 */
#include "report.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <sstream>

namespace nuvo_run {
using nlohmann::json;

// The search runs from the end, so the last occurrence of the prefix counts when the text holds
// several. Digits are taken up to the first other character: "Runtime signature: 12x" gives "12".
// When no digit follows the last prefix the result is empty, even if an earlier line had a number.
std::string printed_signature(const std::string& text) {
  static const std::string kPrefix = "Runtime signature: ";
  const auto at = text.rfind(kPrefix);
  if (at == std::string::npos) return {};
  std::size_t i = at + kPrefix.size(), j = i;
  while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
  return text.substr(i, j - i);
}

// Walks the text one sequence at a time: the lead byte fixes the length, the following bytes are
// checked, and a good sequence is copied unchanged. The output can be longer than the input,
// because one bad byte becomes the three bytes of U+FFFD.
std::string valid_utf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    std::size_t len = 0;
    // These bounds apply to the second byte only and are narrowed for four lead bytes. E0 and F0
    // raise the lower bound to shut out overlong forms, ED lowers the upper one to shut out
    // surrogates, and F4 lowers it to stop at U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; if (c == 0xE0) lo = 0xA0; if (c == 0xED) hi = 0x9F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; if (c == 0xF0) lo = 0x90; if (c == 0xF4) hi = 0x8F; }
    // A length of 0 marks a byte that cannot start a sequence. The second test keeps the loop
    // below from reading past the end when the text was cut inside a character.
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      const unsigned char b = p[i + k];
      ok = k == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
    }
    if (ok) {
      out.append(text, i, len);
      i += len;
    } else {
      // Only one byte is skipped after a failure, so a valid character right behind a broken one
      // is still found. A text ending in E2 82 yields two replacements: E2 lacks its third byte,
      // and 82 cannot start a sequence.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Everything not listed gives 0, including "timed out" and "out of fuel", and also a string
// unknown here. A new outcome that should count as a failure must therefore be added to this list.
int exit_status_of(const std::string& outcome) {
  return outcome == "runner failure" || outcome == "crashed" || outcome == "exited" ||
                 outcome == "refused"
             ? 1
             : 0;
}

namespace {
// The runner's stage a progress line names (for a process end outside the plug-in).
std::string stage_of_step(const std::string& step) {
  // rfind with position 0 can match only at the start, so each test is a prefix test and the rest
  // of the progress line may vary. Rewording a progress line at its start changes the stage
  // reported; an empty or unknown line gives "runner".
  if (step.rfind("generating", 0) == 0) return "generation";
  if (step.rfind("computing reference", 0) == 0) return "reference";
  if (step.rfind("evaluating", 0) == 0) return "evaluation";
  if (step.rfind("loading the challenge module", 0) == 0) return "challenge module";
  if (step.rfind("composing", 0) == 0) return "algorithm module";
  if (step.rfind("creating the", 0) == 0) return "device";
  if (step.rfind("uploading the instance", 0) == 0) return "instance";
  return "runner";
}
}  // namespace

// Works in a fixed order: collect the events, tidy the sections, compute the fuel spent, choose
// the outcome, then add the fields that depend on the outcome. The later steps test which sections
// exist in r, so moving one ahead of the event loop would change its result.
json build_report(const json& job, const ChildOutcome& child) {
  json r = {{"job", job}, {"wall_seconds", child.wall_seconds},
            {"plugin_seconds", child.plugin_seconds}};
  json counters_before, counters_after, counters_exit, score;
  json warnings = json::array();
  bool returned = false, help = false;
  // For a repeated event the last one wins, with two exceptions: the first failure is kept, and
  // warnings accumulate. Unknown kinds are ignored. Score and counters are held in local values
  // because they are merged or reshaped before they enter the report.
  for (const json& e : child.events) {
    const std::string kind = e.value("event", "");
    if (kind == "device") r["device"] = e;
    else if (kind == "instance") r["instance"] = e;
    else if (kind == "reference") r["reference"] = e;
    else if (kind == "call") r["call"] = e;
    else if (kind == "help_call") r["help_call"] = e;
    else if (kind == "result") r["result"] = e;
    else if (kind == "score") score = e;
    else if (kind == "failure") { if (!r.contains("failure")) r["failure"] = e; }
    else if (kind == "trust") r["trust"] = e;
    else if (kind == "gpu_fuel") r["gpu_fuel"] = e;
    else if (kind == "device_memory") r["device_memory"] = e;
    else if (kind == "returned") returned = true;
    else if (kind == "help") help = true;
    else if (kind == "warning") warnings.push_back(e.value("text", ""));
    else if (kind == "counters") {
      const std::string when = e.value("when", "");
      if (when == "before") counters_before = e["values"];
      else if (when == "after") counters_after = e["values"];
      else if (when == "exit") counters_exit = e["values"];
    }
  }
  // The tag has done its work once the event is filed under its own key. The erasing touches the
  // copies in r, not child.events.
  for (const char* k : {"device", "instance", "reference", "call", "help_call", "result", "failure", "trust",
                        "gpu_fuel", "device_memory"})
    if (r.contains(k)) r[k].erase("event");
  if (r.contains("device"))
    for (const char* k : {"cc_major", "cc_minor"}) r["device"].erase(k);
  // The trusted helper's score of the answer the plug-in's process sent.
  if (r.contains("result")) {
    if (!child.solution_text.empty()) r["result"]["solution_text"] = child.solution_text;
    // Without a score event this value is still null, and contains() on null is false, so neither
    // line needs a separate check.
    if (score.contains("score")) r["result"]["score"] = score["score"];
    if (score.contains("evaluation_error")) r["result"]["evaluation_error"] = score["evaluation_error"];
  }
  // When the process sent no containment record, the mode is the one the job asked for, and
  // `reported` false tells a reader that nothing confirmed it.
  if (!child.containment.is_null()) r["containment"] = child.containment;
  else if (child.started) r["containment"] = {{"mode", job.value("containment", "standard")}, {"applied", json::array()},
                                              {"not_applied", json::array()}, {"reported", false}};
  if (!child.environment.is_null()) r["plugin_environment"] = child.environment;
  if (child.started)
    // Read inside the plug-in's process after the call: the plug-in could have written them.
    r["self_reported"] = {{"measured_in", "the plug-in's process"},
                          {"keys", {"counters", "counters_before", "gpu_fuel", "device_memory", "printed_signature",
                                    "result.call_seconds", "result.submissions", "result.error",
                                    "result.device_memory_before", "result.device_memory_after"}}};
  if (!warnings.empty()) r["warnings"] = warnings;

  // The counters taken after the call are preferred; those sent at process exit serve when the
  // call never got that far. With neither, the report has no counters section.
  const json& end = !counters_after.is_null() ? counters_after : counters_exit;
  if (!end.is_null()) {
    json c = end;
    // The budget of whichever plug-in function ran with one: the call, or help.
    const char* spent_in = r.contains("call") ? "call" : r.contains("help_call") ? "help_call" : nullptr;
    // The remainder is subtracted from the budget: a budget of 1000 with -50 left gives a
    // fuel_used of 1050. If no call or help_call event came, there is no budget to subtract from
    // and fuel_used is left out.
    if (spent_in && end.contains("__fuel_remaining")) {
      const std::int64_t budget = r[spent_in]["fuel_budget"].get<std::int64_t>();
      const std::int64_t left = end["__fuel_remaining"].get<std::int64_t>();
      // What was spent, also past the budget (the remainder is then negative; wrapping on
      // a forged value is the plug-in's own nonsense, never undefined behaviour here).
      c["fuel_used"] = static_cast<std::int64_t>(static_cast<std::uint64_t>(budget) - static_cast<std::uint64_t>(left));
    }
    r["counters"] = c;
  }
  if (!counters_before.is_null()) r["counters_before"] = counters_before;

  // Ended after the plug-in was loaded and before the harness reported the call's end:
  // the plug-in's code may have ended the process.
  constexpr int kLoadingPlugin = 2;
  // plugin_step is -1 until the process announces a step, so an early end is not laid on the
  // plug-in. A result or help event also makes this false, which is why status 82 after a result
  // is treated as the runner's own step.
  const bool in_plugin = child.plugin_step >= kLoadingPlugin && !r.contains("result") && !help;
  // This replaces any failure the child reported itself, so that the broken channel is what the
  // report names.
  if (child.violation) {
    r["failure"] = {{"stage", "channel"},
                    {"message", "the plug-in wrote into the runner's channel"},
                    {"causes", {*child.violation}},
                    {"refused", true}};
  }
  std::string outcome;
  // The order of these tests decides the outcome. A process the runner killed did not exit
  // normally, so the violation and the time limit must be tested before `exited`, or both would
  // read as "crashed". Only after that test is `status` an exit status; before it, the number may
  // be a signal.
  if (child.violation) {
    outcome = "refused";
  } else if (child.timed_out) {
    outcome = "timed out";
  } else if (!child.exited) {
    outcome = "crashed";
    r["signal"] = child.status;
  } else if (!child.exception.is_null()) {
    outcome = "crashed";  // an exception escaped the plug-in's function: its fault
    r["plugin_exception"] = child.exception;
  } else if (child.status == 87) {
    outcome = "out of fuel";  // only the plug-in's metered code ends the process so
  } else if (child.status == 82 && in_plugin) {
    outcome = "device memory limit exceeded";
  } else if (child.status == 82) {
    // The limit covers the instance too: passing it in the runner's own step is no
    // verdict on the algorithm.
    outcome = "runner failure";
    const std::string stage = stage_of_step(child.last_step);
    r["failure"] = {{"stage", stage},
                    {"message", "the device-memory limit was passed in the runner's own step (" +
                                    child.last_step + "); raise --memory-limit"},
                    {"causes", json::array()},
                    {"refused", false}};
  } else if (r.contains("failure")) {
    // A reported failure is examined before in_plugin, so a process that said why it stopped is
    // not recorded as one the plug-in ended.
    outcome = r["failure"].value("refused", false) ? "refused" : "runner failure";
  } else if (in_plugin) {
    outcome = "exited";  // the plug-in ended the process itself, with a status of its own
  } else if (child.status == 0 && help) {
    // Help needs both its event and status 0; a help event followed by another status falls
    // through to the last branch, unless an earlier test caught it.
    outcome = "help";
  } else if (child.status == 0 && r.contains("result") && returned) {
    // Overruns outrank the answer: a result with a score whose gpu_fuel has over_budget set is
    // "out of GPU fuel", not "solved", though the score stays in the report. The error text is
    // compared whole, so "fault" depends on that exact wording.
    const json& res = r["result"];
    if (r.contains("gpu_fuel") && r["gpu_fuel"].value("over_budget", false)) outcome = "out of GPU fuel";
    else if (r.contains("device_memory") && r["device_memory"].value("over_limit", false))
      outcome = "device memory limit exceeded";  // seen by the driver, past the layer
    else if (!res.value("ok", false))
      outcome = res.value("error", "") == "Panic occurred calling solve_challenge" ? "fault" : "error";
    else if (res.contains("score")) outcome = "solved";
    else if (res.contains("evaluation_error") || res.contains("submission_error")) outcome = "invalid solution";
    else outcome = "no solution";
  } else {
    // What is left includes a nonzero status after a result event, and status 0 with a result but
    // no `returned` event. The last progress line supplies the stage.
    outcome = "runner failure";
    if (!r.contains("failure"))
      r["failure"] = {{"stage", stage_of_step(child.last_step)},
                      {"message", "the plug-in's process ended with status " + std::to_string(child.status) +
                                      " without a report"},
                      {"causes", json::array()},
                      {"refused", false}};
  }
  // Trusted only when the runner's own kernels decided, the plug-in was contained and the
  // channel held.
  if (r.contains("trust")) {
    // A report without a containment section counts as not contained, because the mode is then
    // taken as empty.
    const bool contained = r.contains("containment") && r["containment"].value("mode", "") == "standard";
    r["trust"]["contained"] = contained;
    r["trust"]["channel_intact"] = !child.violation.has_value();
    r["trusted"] = r["trust"].value("trusted", false) && contained && !child.violation;
  } else if (r.contains("containment") && r["containment"].value("mode", "") == "none") {
    // With no trust event the field is set only for this mode. Otherwise `trusted` is absent,
    // which readers must tell apart from false.
    r["trusted"] = false;
  }
  r["outcome"] = outcome;
  // Null stands for an end by signal, whose number is in `signal` instead.
  r["exit_status"] = child.exited ? json(child.status) : json(nullptr);
  static const char* const kEnded[] = {"out of fuel", "device memory limit exceeded", "crashed",
                                       "exited", "timed out", "runner failure", "refused"};
  // std::find compares each literal with a std::string, so it is the text that is compared and not
  // the pointers. Outcomes of a run that finished its course carry no `during`.
  if (!child.last_step.empty() && std::find(std::begin(kEnded), std::end(kEnded), outcome) != std::end(kEnded))
    r["during"] = child.last_step;
  if (outcome == "timed out") r["timeout_seconds"] = job.value("timeout_seconds", json());

  // With exact 1, random 5 and a score of 2, the fraction is (2 - 1) / (5 - 1) = 0.25. An answer
  // worse than the random one gives more than 1. The field is left out when both references are
  // equal, since the divisor would be zero.
  if (r.contains("result") && r["result"].contains("score") && r.contains("reference")) {
    const double exact = r["reference"]["exact"], random = r["reference"]["random"];
    const double score = r["result"]["score"];
    // Where the answer lies between the exact answer (0) and a random one (1).
    if (random != exact) r["result"]["score_gap_fraction"] = (score - exact) / (random - exact);
  }
  if (const std::string sig = printed_signature(child.stdout_text); !sig.empty())
    r["printed_signature"] = sig;
  // The output is stored as it was received and may not be UTF-8. Whoever dumps the report needs
  // the replacing error handler, because the library's default one throws on such bytes.
  if (!child.stdout_text.empty()) r["plugin_stdout"] = child.stdout_text;
  r["plugin_stdout_bytes"] = child.stdout_bytes;
  // The count covers all output while the text stops at kOutputCap: 70000 bytes printed leave
  // 65536 kept, so the flag is true.
  r["plugin_stdout_truncated"] = child.stdout_bytes > child.stdout_text.size();
  if (!child.stderr_text.empty()) r["plugin_stderr"] = child.stderr_text;
  r["plugin_stderr_bytes"] = child.stderr_bytes;
  r["plugin_stderr_truncated"] = child.stderr_bytes > child.stderr_text.size();
  if (help) r["help"] = child.stdout_text;
  return r;
}

namespace {
// Strings come out without quotes, null as a dash and floats with six significant digits, so
// 0.123456789 shows as 0.123457. Booleans reach dump() and become "true" or "false", which the GPU
// fuel row in render_table relies on.
std::string num(const json& v) {
  if (v.is_number_float()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v.get<double>());
    return buf;
  }
  if (v.is_null()) return "-";
  if (v.is_string()) return valid_utf8(v.get<std::string>());
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}
// From 1048576 upwards the size in MiB is added, so 3145728 prints as "3145728 (3.0 MiB)"; smaller
// counts stand alone.
std::string bytes(const json& v) {
  if (!v.is_number()) return "-";
  const double b = v.get<double>();
  char buf[64];
  if (b >= 1 << 20) std::snprintf(buf, sizeof buf, "%s (%.1f MiB)", v.dump().c_str(), b / (1 << 20));
  else std::snprintf(buf, sizeof buf, "%s", v.dump().c_str());
  return buf;
}
}  // namespace

std::string render_table(const json& r) {
  std::ostringstream out;
  // Values line up 30 characters after the start of the key: "track" is followed by 25 spaces. A
  // longer key still gets one space, so the two never run together.
  auto row = [&](const std::string& k, const std::string& v) {
    out << "  " << k << std::string(k.size() < 30 ? 30 - k.size() : 1, ' ') << v << "\n";
  };
  // The report is const, and operator[] on a const object needs the key to exist, so presence is
  // tested first. A missing section or key becomes null, which num and bytes print as a dash. The
  // return type is spelled out because the two returns differ in type.
  auto get = [&](const char* a, const char* b) -> json {
    if (r.contains(a) && r[a].is_object() && r[a].contains(b)) return r[a][b];
    return nullptr;
  };
  out << "nuvo-run report\n";
  // A help run returns from inside this branch and never reaches the instance and call sections.
  // Missing counters are replaced by an empty object because value() throws on anything but an
  // object.
  if (r.contains("help_call")) {
    // --plugin-help: no instance, no call; what help spent and how it ended.
    const json c = r.value("counters", json::object());
    out << "plug-in help\n";
    row("outcome", num(r.value("outcome", json())));
    if (r.contains("during")) row("during", num(r["during"]));
    row("fuel budget", num(get("help_call", "fuel_budget")));
    row("CPU fuel used", num(c.value("fuel_used", json())));
    row("fuel remaining", num(c.value("__fuel_remaining", json())));
    if (r.value("outcome", "") == "out of fuel")
      out << "the plug-in's help ran out of CPU fuel before it finished: raise --fuel\n";
    if (r.contains("plugin_stdout"))
      out << "what the help wrote (" << num(r["plugin_stdout_bytes"]) << " bytes"
          << (r.value("plugin_stdout_truncated", false) ? ", truncated" : "") << ")\n"
          << valid_utf8(r["plugin_stdout"].get<std::string>()) << "\n";
    if (r.contains("plugin_stderr"))
      out << "plug-in standard error (" << num(r["plugin_stderr_bytes"]) << " bytes"
          << (r.value("plugin_stderr_truncated", false) ? ", truncated" : "") << ")\n"
          << valid_utf8(r["plugin_stderr"].get<std::string>()) << "\n";
    row("wall time (s)", num(r.value("wall_seconds", json())));
    return out.str();
  }
  // No line is printed when `trusted` is absent. The reasons are tested independently, so several
  // can appear together.
  if (r.contains("trusted") && !r["trusted"].get<bool>()) {
    if (r.contains("trust") && r["trust"].value("challenge_module_given", false))
      out << "UNTRUSTED: generation and scoring used the given --challenge-module\n";
    if (r.contains("containment") && r["containment"].value("mode", "") == "none")
      out << "UNTRUSTED: the plug-in's process ran without containment (--containment none)\n";
    if (r.contains("trust") && !r["trust"].value("channel_intact", true))
      out << "UNTRUSTED: the plug-in wrote into the runner's channel\n";
  }
  out << "instance\n";
  row("track", num(get("job", "track")));
  row("seed", num(get("job", "seed")));
  row("device", num(get("device", "name")) + " (compute " + num(get("device", "compute_capability")) + ")");
  row("queries", num(get("instance", "num_queries")));
  row("vector dims", num(get("instance", "vector_dims")));
  row("database size", num(get("instance", "database_size")));
  row("clusters", num(get("instance", "num_clusters")));
  row("instance bytes", bytes(get("instance", "bytes")));
  row("generation time (s)", num(get("instance", "generation_seconds")));
  if (r.contains("reference")) {
    out << "reference scores (average distance, lower is better)\n";
    row("exact nearest neighbour", num(get("reference", "exact")));
    row("random answer", num(get("reference", "random")));
  }
  out << "call\n";
  row("outcome", num(r.value("outcome", json())));
  if (r.contains("during")) row("during", num(r["during"]));
  if (r.contains("result")) {
    const json& res = r["result"];
    if (res.value("ok", false)) {
      row("result", "success");
    } else {
      row("error", num(res.value("error", json())));
      if (res.contains("causes"))
        for (const json& c : res["causes"]) row("  caused by", num(c));
    }
    row("solutions submitted", num(res.value("submissions", json())));
    if (res.contains("score")) row("score", num(res["score"]));
    if (res.contains("score_gap_fraction"))
      row("gap (exact 0, random 1)", num(res["score_gap_fraction"]));
    if (res.contains("pending_error")) row("release failure", num(res["pending_error"]));
    if (res.contains("evaluation_error")) row("evaluation error", num(res["evaluation_error"]));
    if (res.contains("submission_error")) row("rejected submission", num(res["submission_error"]));
    row("call time (s)", num(res.value("call_seconds", json())));
  }
  if (r.contains("plugin_exception")) {
    row("exception (the plug-in's)", num(r["plugin_exception"].value("type", json())));
    row("  what", num(r["plugin_exception"].value("message", json())));
  }
  if (r.contains("failure")) {
    row("runner failure at", num(r["failure"].value("stage", json())));
    row("message", num(r["failure"].value("message", json())));
    if (r["failure"].contains("causes"))
      for (const json& c : r["failure"]["causes"]) row("  caused by", num(c));
    if (r["failure"].contains("log")) out << valid_utf8(r["failure"]["log"].get<std::string>()) << "\n";
  }
  if (r.contains("warnings"))
    for (const json& w : r["warnings"]) row("warning", num(w));
  if (r.contains("plugin_stderr")) {
    out << "plug-in standard error (" << num(r["plugin_stderr_bytes"]) << " bytes"
        << (r.value("plugin_stderr_truncated", false) ? ", truncated" : "") << ")\n"
        << valid_utf8(r["plugin_stderr"].get<std::string>()) << "\n";
  }
  // Outside a help run the table leaves out the text of the standard output, which remains in the
  // JSON, and gives its size only when it was cut.
  if (r.value("plugin_stdout_truncated", false))
    row("plug-in standard output", num(r["plugin_stdout_bytes"]) + " bytes (truncated)");
  if (r.contains("printed_signature")) row("printed signature", num(r["printed_signature"]));
  if (r.contains("counters")) {
    const json& c = r["counters"];
    out << "counters (measured inside the plug-in's process)\n";
    row("fuel budget", num(get("call", "fuel_budget")));
    row("CPU fuel used", num(c.value("fuel_used", json())));
    row("fuel remaining", num(c.value("__fuel_remaining", json())));
    row("runtime signature", num(c.value("__runtime_signature", json())));
    row("heap in use (bytes)", num(c.value("__curr_memory_usage", json())));
    row("heap peak (bytes)", num(c.value("__max_memory_usage", json())));
    row("heap total (bytes)", num(c.value("__total_memory_usage", json())));
    row("GPU fuel used (whole call)", num(get("gpu_fuel", "used")));
    row("GPU fuel (since last check)", num(c.value("__ombrix_fuel_used", json())));
    row("GPU library signature", num(c.value("__ombrix_runtime_signature", json())));
    row("plug-in device memory", bytes(c.value("__ombrix_device_memory_used", json())));
    if (r.contains("device_memory")) {
      const json& d = r["device_memory"];
      row("device memory (driver)", bytes(d.value("in_use_after_call", json())));
      // An absent peak and a null one are treated alike, and the row is dropped.
      if (!d.value("peak", json()).is_null()) row("device memory peak (driver)", bytes(d["peak"]));
      row("untracked by the layer", num(d.value("untracked_after_call", json())));
      // The default of 0 makes the first test fail for a missing key, so the indexing after it
      // happens only when the key exists.
      if (d.value("refused_allocations", json(0)) != json(0) && !d["refused_allocations"].is_null())
        row("allocations refused (driver)", num(d["refused_allocations"]));
    }
    row("plug-in host memory", bytes(c.value("__ombrix_host_memory_used", json())));
  }
  if (r.contains("result"))
    row("device memory in use", bytes(r["result"].value("device_memory_after", json())));
  // Without a device event get() yields null, which num turns into a dash, so the row falls to the
  // plain-stream text.
  row("GPU fuel budget", num(get("device", "fuel_check_stream")) == "true"
                             ? num(get("job", "gpu_fuel")) : std::string("none (plain stream)"));
  row("device memory limit", get("device", "memory_limit").is_null()
                                 ? std::string("none") : bytes(get("device", "memory_limit")));
  if (r.contains("containment")) {
    const json& c = r["containment"];
    row("containment", num(c.value("mode", json())));
    if (c.contains("not_applied"))
      for (const json& s : c["not_applied"])
        row("  not applied", num(s.value("name", json())) + ": " + num(s.value("reason", json())));
  }
  row("plug-in process time (s)", num(r.value("plugin_seconds", json())));
  row("wall time (s)", num(r.value("wall_seconds", json())));
  return out.str();
}

}  // namespace nuvo_run
