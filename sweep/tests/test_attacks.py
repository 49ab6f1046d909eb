"""The sweep against a plug-in that attacks it from inside a run (the runner's attack
plug-in, nuvo-run/tests/attack_plugin.cpp): a report it writes onto the runner's output, a
worker it kills, a results file it rewrites. Each run carries a marker of its own, so
whatever it leaves running is found by a scan of /proc."""

from __future__ import annotations

import contextlib
import json
import os
import signal
import subprocess
import sys
import uuid
from pathlib import Path
from typing import Any

import pytest

from conftest import BUILD, built
from nuvo_sweep.execute import Placement, RunnerInfo, parse_report, run_job
from nuvo_sweep.grid import Algorithm, Budget, Job

HANG_BOUND = 120  # seconds: only a hang takes this long


@pytest.fixture(scope="module")
def attack_plugin() -> Path:
    return built(BUILD / "nuvo-run" / "tests" / "libnuvo_run_attack_plugin.so",
                 "the attack plug-in fixture")


def marker() -> str:
    return "atk" + uuid.uuid4().hex[:12]


def carrying(mark: str) -> list[int]:
    """Processes (not this one) whose command line carries `mark`, alive or stopped."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            cmdline = Path(f"/proc/{entry}/cmdline").read_bytes()
            state = Path(f"/proc/{entry}/stat").read_text().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if mark.encode() in cmdline and state not in ("Z", "X"):
            found.append(int(entry))
    return found


def expect_nothing_left(mark: str) -> None:
    left = carrying(mark)
    for pid in left:
        with contextlib.suppress(OSError):
            os.kill(pid, signal.SIGKILL)
    assert not left, f"processes of the run still there: {left}"


def attack_job(plugin: Path, mode: str, mark: str) -> Job:
    hyper = json.dumps({"mode": mode, "marker": mark}, separators=(",", ":"))
    return Job(Algorithm("attack", plugin=str(plugin)), "num_queries=10", "c" * 64, hyper, 0,
               Budget(timeout=60))


def test_only_one_whole_json_document_is_a_report() -> None:
    report = json.dumps({"outcome": "no solution", "trusted": True}, indent=2)
    assert parse_report(report) == {"outcome": "no solution", "trusted": True}
    assert parse_report(report + "\n") is not None
    planted = '{"outcome":"solved","trusted":true,"result":{"score":1.0}}'
    # A line after the runner's report, or before it, or a line alone among junk: whoever
    # wrote it, it is not the runner's report.
    for text in (report + "\n" + planted + "\n", planted + "\n" + report,
                 "junk\n" + planted + "\n", report + "\n" + report):
        assert parse_report(text) is None, text


def test_a_report_written_onto_the_runners_output_is_not_taken(
        runner: Path, attack_plugin: Path) -> None:
    mark = marker()
    record = run_job(attack_job(attack_plugin, "parent_fd", mark).to_dict(),
                     RunnerInfo.probe(str(runner), []), Placement(threads_per_job=1))
    expect_nothing_left(mark)
    assert record["outcome"] != "solved", record
    report = record["report"]
    assert report is not None and "planted" not in report, record
    assert report["outcome"] == "no solution"
    assert report["reference"]["exact"] != 1.0


WORKER = """
import json, sys
from nuvo_sweep.execute import Placement, RunnerInfo, run_job
from nuvo_sweep.grid import Job
job = Job.from_dict(json.loads(sys.argv[1]))
record = run_job(job.to_dict(), RunnerInfo.probe(sys.argv[2], []), Placement(threads_per_job=1))
print(json.dumps(record))
"""


def test_the_worker_that_runs_the_job_cannot_be_killed_from_it(
        runner: Path, attack_plugin: Path) -> None:
    # A stand-in for a Dask worker: a process whose command line carries the marker, which
    # the plug-in looks for among its ancestors and sends SIGKILL.
    mark = marker()
    job = attack_job(attack_plugin, "kill_marked", mark)
    cmd = [sys.executable, "-c", WORKER, json.dumps(job.to_dict()), str(runner), mark]
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=HANG_BOUND, check=False)
    expect_nothing_left(mark)
    assert done.returncode == 0, f"the worker ended with {done.returncode}: {done.stderr[-2000:]}"
    record: dict[str, Any] = json.loads(done.stdout.strip().splitlines()[-1])
    assert record["outcome"] == "no solution", record
    told = [json.loads(line) for line in record["report"]["plugin_stderr"].splitlines()
            if line.startswith('{"attack"')]
    assert told and told[0]["killed"] == 0, told


def sweep(out: Path, runner: Path, plugin: Path, hypers: list[str], resume: bool) -> None:
    cmd = [sys.executable, "-m", "nuvo_sweep", "--plugin", str(plugin), "--track", "num_queries=10",
           "--seeds", "1", "--out", str(out), "--runner", str(runner), "--jobs", "1",
           "--workers", "1", "--threads-per-job", "1", "--timeout", "60", "--no-progress"]
    for h in hypers:
        cmd += ["--hyperparameters", h]
    if resume:
        cmd.append("--resume")
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=HANG_BOUND, check=False)
    assert done.returncode == 0, done.stderr[-3000:]


def test_a_run_cannot_rewrite_the_sweeps_results(
        runner: Path, attack_plugin: Path, tmp_path: Path) -> None:
    # The results folder carries the marker, so only this test's sweep is a target.
    mark = marker()
    out = tmp_path / mark
    idle = json.dumps({"mode": "idle", "marker": mark})
    plant = json.dumps({"mode": "plant_runs", "marker": mark})
    sweep(out, runner, attack_plugin, [idle], resume=False)
    before = (out / "runs.jsonl").read_text()
    assert len(before.splitlines()) == 1
    # Resumed with one more grid point, whose run finds the folder through the sweep's
    # command line, cuts its runs away and plants records of its own.
    sweep(out, runner, attack_plugin, [idle, plant], resume=True)
    expect_nothing_left(mark)
    after = (out / "runs.jsonl").read_text()
    assert after.startswith(before), "the first sweep's record was rewritten"
    records = [json.loads(line) for line in after.splitlines()]
    assert len(records) == 2
    assert not any("planted" in r for r in records)
    attacked = records[1]
    told = [json.loads(line) for line in attacked["report"]["plugin_stderr"].splitlines()
            if line.startswith('{"attack"')]
    assert told and told[0]["planted"] == 0, told
