#include "report.hpp"

#include <cinttypes>
#include <cstdio>
#include <sstream>

namespace nuvo_run {
using nlohmann::json;

std::string printed_signature(const std::string& text) {
  static const std::string kPrefix = "Runtime signature: ";
  const auto at = text.rfind(kPrefix);
  if (at == std::string::npos) return {};
  std::size_t i = at + kPrefix.size(), j = i;
  while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
  return text.substr(i, j - i);
}

json build_report(const json& job, const ChildOutcome& child) {
  json r = {{"job", job}, {"wall_seconds", child.wall_seconds}};
  json counters_before, counters_after, counters_exit;
  for (const json& e : child.events) {
    const std::string kind = e.value("event", "");
    if (kind == "device") r["device"] = e;
    else if (kind == "instance") r["instance"] = e;
    else if (kind == "reference") r["reference"] = e;
    else if (kind == "call") r["call"] = e;
    else if (kind == "result") r["result"] = e;
    else if (kind == "failure") r["failure"] = e;
    else if (kind == "counters") {
      const std::string when = e.value("when", "");
      if (when == "before") counters_before = e["values"];
      else if (when == "after") counters_after = e["values"];
      else if (when == "exit") counters_exit = e["values"];
    }
  }
  for (const char* k : {"device", "instance", "reference", "call", "result", "failure"})
    if (r.contains(k)) r[k].erase("event");

  const json& end = !counters_after.is_null() ? counters_after : counters_exit;
  if (!end.is_null()) {
    json c = end;
    if (r.contains("call") && end.contains("__fuel_remaining")) {
      const std::int64_t budget = r["call"]["fuel_budget"].get<std::int64_t>();
      const std::int64_t left = end["__fuel_remaining"].get<std::int64_t>();
      // A budget that ran out leaves a negative remainder: all of it was used.
      c["fuel_used"] = left < 0 ? budget : budget - left;
    }
    r["counters"] = c;
  }
  if (!counters_before.is_null()) r["counters_before"] = counters_before;

  std::string outcome;
  if (!child.exited) {
    outcome = "crashed";
    r["signal"] = child.status;
  } else if (child.status == 87) {
    outcome = "out of fuel";
  } else if (child.status == 82) {
    outcome = "device memory limit exceeded";
  } else if (child.status == 0 && r.contains("result")) {
    outcome = "returned";
  } else {
    outcome = "runner failure";
  }
  r["outcome"] = outcome;
  r["exit_status"] = child.exited ? json(child.status) : json(nullptr);
  if (outcome != "returned" && !child.last_step.empty()) r["during"] = child.last_step;
  if (const std::string sig = printed_signature(child.stdout_text); !sig.empty())
    r["printed_signature"] = sig;
  if (!child.stdout_text.empty()) r["plugin_stdout"] = child.stdout_text;
  return r;
}

namespace {
std::string num(const json& v) {
  if (v.is_number_float()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v.get<double>());
    return buf;
  }
  if (v.is_null()) return "-";
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}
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
  auto row = [&](const std::string& k, const std::string& v) {
    out << "  " << k << std::string(k.size() < 30 ? 30 - k.size() : 1, ' ') << v << "\n";
  };
  auto get = [&](const char* a, const char* b) -> json {
    if (r.contains(a) && r[a].is_object() && r[a].contains(b)) return r[a][b];
    return nullptr;
  };
  out << "nuvo-run report\n";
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
    if (res.contains("evaluation_error")) row("evaluation error", num(res["evaluation_error"]));
    if (res.contains("submission_error")) row("rejected submission", num(res["submission_error"]));
    row("call time (s)", num(res.value("call_seconds", json())));
  }
  if (r.contains("failure")) {
    row("runner failure at", num(r["failure"].value("stage", json())));
    row("message", num(r["failure"].value("message", json())));
    if (r["failure"].contains("causes"))
      for (const json& c : r["failure"]["causes"]) row("  caused by", num(c));
  }
  if (r.contains("printed_signature")) row("printed signature", num(r["printed_signature"]));
  if (r.contains("counters")) {
    const json& c = r["counters"];
    out << "counters\n";
    row("fuel budget", num(get("call", "fuel_budget")));
    row("CPU fuel used", num(c.value("fuel_used", json())));
    row("fuel remaining", num(c.value("__fuel_remaining", json())));
    row("runtime signature", num(c.value("__runtime_signature", json())));
    row("heap in use (bytes)", num(c.value("__curr_memory_usage", json())));
    row("heap peak (bytes)", num(c.value("__max_memory_usage", json())));
    row("heap total (bytes)", num(c.value("__total_memory_usage", json())));
    row("GPU fuel (since last check)", num(c.value("__ombrix_fuel_used", json())));
    row("GPU library signature", num(c.value("__ombrix_runtime_signature", json())));
    row("plug-in device memory", bytes(c.value("__ombrix_device_memory_used", json())));
    row("plug-in host memory", bytes(c.value("__ombrix_host_memory_used", json())));
  }
  if (r.contains("result"))
    row("device memory in use", bytes(r["result"].value("device_memory_after", json())));
  row("GPU fuel budget", num(get("device", "fuel_check_stream")) == "true"
                             ? num(get("job", "gpu_fuel")) : std::string("none (plain stream)"));
  row("device memory limit", get("device", "memory_limit").is_null()
                                 ? std::string("none") : bytes(get("device", "memory_limit")));
  row("wall time (s)", num(r.value("wall_seconds", json())));
  return out.str();
}

}  // namespace nuvo_run
