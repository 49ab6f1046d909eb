"""One job at a time, outside any cluster, on the stand-in runner."""

from __future__ import annotations

import contextlib
import os
import signal
from pathlib import Path

import pytest

from conftest import wait_for_exit
from nuvo_sweep.cluster import plan_local
from nuvo_sweep.execute import Placement, RunnerInfo, parse_report, run_job, runner_command
from nuvo_sweep.grid import Algorithm, Budget, Job


def job(kind: str, timeout: float | None = None, **budget) -> Job:
    return Job(Algorithm(kind, plugin=f"/plugins/{kind}"), "num_queries=10", "c" * 64, None, 0,
               Budget(timeout=timeout, **budget))


@pytest.fixture
def fake(fake_runner: Path) -> RunnerInfo:
    return RunnerInfo.probe(str(fake_runner), [])


def test_probe_reads_the_options_the_runner_has(fake: RunnerInfo, runner: Path):
    assert fake.knows_timeout and not fake.knows_algorithm
    real = RunnerInfo.probe(str(runner), [])
    assert real.path == str(runner)


def test_probe_refuses_what_is_not_a_runner(tmp_path: Path):
    with pytest.raises(RuntimeError, match="cannot run"):
        RunnerInfo.probe(str(tmp_path / "none"), [])
    with pytest.raises(RuntimeError, match="does not look like nuvo-run"):
        RunnerInfo.probe("/bin/true", [])


def test_command_carries_every_limit(fake: RunnerInfo):
    j = Job(Algorithm("a", plugin="/p.so"), "num_queries=10", "d" * 64, '{"k":1}', 0,
            Budget(fuel=5, gpu_fuel=6, memory_limit="1M", timeout=2.5, device="gpu",
                   runner_args=("--module", "/m.so")))
    cmd = runner_command(j, fake)
    assert cmd[-2:] == ["--module", "/m.so"]
    joined = " ".join(cmd)
    for part in ["--json", "--plugin /p.so", "--track num_queries=10", f"--seed {'d' * 64}",
                 "--device gpu", '--hyperparameters {"k":1}', "--fuel 5", "--gpu-fuel 6",
                 "--memory-limit 1M", "--timeout 2.5"]:
        assert part in joined
    no_timeout = RunnerInfo(fake.path, knows_algorithm=True, knows_timeout=False)
    assert "--timeout" not in runner_command(j, no_timeout)


def test_a_normal_run_keeps_the_whole_report(fake: RunnerInfo):
    r = run_job(job("normal").to_dict(), fake, Placement(threads_per_job=3))
    assert r["outcome"] == "solved" and r["message"] is None
    assert r["report"]["counters"]["fuel_used"] >= 0
    assert r["report"]["env"]["SIMDEV_THREADS"] == "3"
    assert r["runner"]["exit_status"] == 0


def test_a_hung_runner_is_killed_with_its_children_and_becomes_a_timed_out_row(
        fake: RunnerInfo, tmp_path: Path, monkeypatch: pytest.MonkeyPatch):
    pidfile = tmp_path / "child.pid"
    monkeypatch.setenv("FAKE_CHILD_PIDFILE", str(pidfile))
    r = run_job(job("hang", timeout=0.5).to_dict(), fake, Placement(grace_seconds=0.5))
    # The fake never answers: only the sweep's kill ends it, and the row says so.
    assert r["outcome"] == "timed out" and "killed by the sweep" in r["message"]
    child = int(pidfile.read_text())
    # The kill is sent to the group; the child ends with it (a reaper may take a moment).
    assert wait_for_exit(child), "the hung runner's child outlived it"


def test_a_child_that_escaped_the_session_holding_the_pipes_does_not_hang_the_sweep(
        fake: RunnerInfo, tmp_path: Path, monkeypatch: pytest.MonkeyPatch):
    import nuvo_sweep.execute as execute

    pidfile = tmp_path / "child.pid"
    monkeypatch.setenv("FAKE_CHILD_PIDFILE", str(pidfile))
    monkeypatch.setattr(execute, "DRAIN_SECONDS", 0.5)
    try:
        r = run_job(job("escape", timeout=0.5).to_dict(), fake, Placement(grace_seconds=0.5))
        assert r["outcome"] == "timed out"
        assert "still held open" in r["runner"]["stderr_tail"]
    finally:
        if pidfile.exists():
            with contextlib.suppress(ProcessLookupError):
                os.kill(int(pidfile.read_text()), signal.SIGKILL)


@pytest.mark.parametrize(
    ("kind", "outcome", "message"),
    [("die", "runner failure", "signal 11"),
     ("garbage", "runner failure", "status 3 without a report"),
     ("sparse", "returned", None)],
)
def test_runner_failures_are_rows(fake: RunnerInfo, kind, outcome, message):
    r = run_job(job(kind).to_dict(), fake, Placement())
    assert r["outcome"] == outcome
    if message:
        assert message in r["message"]


def test_a_missing_runner_is_a_row(tmp_path: Path):
    info = RunnerInfo(str(tmp_path / "gone"))
    r = run_job(job("normal").to_dict(), info, Placement())
    assert r["outcome"] == "runner failure" and "cannot start" in r["message"]


def test_gpu_jobs_get_one_device_each(fake: RunnerInfo, monkeypatch: pytest.MonkeyPatch):
    monkeypatch.setenv("CUDA_VISIBLE_DEVICES", "3,5")
    r = run_job(job("normal").to_dict(), fake, Placement(device="gpu"))
    assert r["report"]["env"]["CUDA_VISIBLE_DEVICES"] == "3"
    assert "SIMDEV_THREADS" not in r["runner"]


def test_pinned_slots_run_on_their_cores(fake: RunnerInfo):
    core = sorted(os.sched_getaffinity(0))[-1]
    r = run_job(job("normal").to_dict(), fake, Placement(cpu_sets={"": [[core]]}))
    # Outside a cluster the worker has no name; the slot's set is looked up under "".
    assert r["report"]["affinity"] == [core]
    assert r["report"]["env"]["SIMDEV_THREADS"] == "1"


@pytest.mark.parametrize(
    ("text", "outcome"),
    [('{"outcome": "solved"}', "solved"),
     ('\n  {"outcome": "x"}\n', "x"),
     # Only the whole output as one document: a line a plug-in planted is no report.
     ('progress\n{"outcome": "x"}\n', None),
     ('{"outcome": "solved"}\n{"outcome": "error"}\n', None),
     ("", None), ("[1, 2]", None), ("{broken\n", None)],
)
def test_parse_report(text, outcome):
    r = parse_report(text)
    assert (r or {}).get("outcome") == outcome


@pytest.mark.parametrize(
    ("cores", "jobs", "threads", "workers", "expect"),
    [
        (15, None, None, None, (1, 7, 2)),  # 7 jobs of 2 threads: no slot lost to rounding
        (16, None, None, None, (4, 2, 2)),
        (12, 6, 2, None, (3, 2, 2)),
        (15, 4, None, 2, (2, 2, 3)),
        (2, None, None, None, (1, 1, 2)),
        (1, None, None, None, (1, 1, 1)),
        (8, None, 1, 8, (8, 1, 1)),
    ],
)
def test_local_plan_never_oversubscribes(cores, jobs, threads, workers, expect):
    plan = plan_local("sim", jobs, threads, workers, None, 30.0, cores=list(range(cores)))
    assert (plan.workers, plan.slots_per_worker, plan.threads_per_job) == expect
    assert plan.jobs * plan.threads_per_job <= cores
    used = [c for sets in plan.placement.cpu_sets.values() for s in sets for c in s]
    assert len(used) == len(set(used)) == plan.jobs * plan.threads_per_job
    assert set(plan.placement.cpu_sets) == {str(w) for w in range(plan.workers)}


def test_gpu_plan_is_one_slot_per_gpu():
    plan = plan_local("gpu", None, None, None, 3, 30.0, cores=[0, 1])
    assert (plan.workers, plan.slots_per_worker, plan.gpus) == (1, 3, 3)
    assert plan.placement.device == "gpu"
    with pytest.raises(ValueError, match="no GPU"):
        plan_local("gpu", None, None, None, 0, 30.0)
