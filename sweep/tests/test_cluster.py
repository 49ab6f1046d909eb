"""Sweeps on real local clusters: the built algorithms, failures as rows, a killed worker."""

from __future__ import annotations

import json
import os
import signal
import subprocess
import sys
import threading
import time
from collections.abc import Callable
from pathlib import Path
from typing import Any, TypeVar

import dask
import pandas as pd
import pytest
from distributed import Client, LocalCluster

from conftest import BUILD, HANG_SECONDS, wait_for_exit
from nuvo_sweep import results
from nuvo_sweep.cli import main
from nuvo_sweep.execute import Placement, RunnerInfo
from nuvo_sweep.grid import Algorithm, Budget, build_grid, derived_seeds
from nuvo_sweep.sweep import submit_and_gather

T = TypeVar("T")

ALGORITHMS = ("exhaustive_search", "cluster_search")
TRACKS = ("num_queries=10", "num_queries=20")


def built_algorithms() -> list[str]:
    """The grid's algorithm options: the built algorithms, else the main plug-in."""
    found = [a for a in ALGORITHMS if (BUILD / "plugins" / f"lib{a}.so").is_file()]
    if found:
        return [arg for a in found for arg in ("--algorithm", a)]
    mains = [BUILD / "plugins" / "libvector_maximize.so",
             BUILD / "nuvo-binary" / "libnuvo_vector_search.so"]
    for main_plugin in mains:
        if main_plugin.is_file():
            return ["--plugin", str(main_plugin)]
    pytest.fail(f"no algorithm is built (looked for {ALGORITHMS} and {mains})")


def scheduler_address(client: Client) -> str:
    return str(client.scheduler_info()["address"])


def wait_until(condition: Callable[[], T], timeout: float = HANG_SECONDS) -> T:
    """The condition's first true value, polled until the timeout (which only bounds a hang;
    the caller asserts on the value)."""
    deadline = time.monotonic() + timeout
    while not (value := condition()) and time.monotonic() < deadline:
        time.sleep(0.01)
    return value


def sweep(*args: Any) -> int:
    return main([str(a) for a in args] + ["--no-progress"])


def test_small_sweep_of_the_built_algorithms(runner: Path, tmp_path: Path,
                                             capsys: pytest.CaptureFixture[str]):
    algorithms = built_algorithms()
    out = tmp_path / "sweep"
    status = sweep(*algorithms, "--track", TRACKS[0], "--track", TRACKS[1], "--seeds", 3,
                   "--repeats", 2, "--runner", runner, "--out", out, "--workers", 2, "--jobs", 4)
    printed = capsys.readouterr()
    assert status == 0, printed.err
    n_alg = len(algorithms) // 2
    runs = pd.read_csv(out / "runs.csv", dtype={"runtime_signature": "string",
                                                "gpu_library_signature": "string"})
    assert len(runs) == n_alg * 3 * 2 * 2
    assert len(results.read_jsonl(out / "runs.jsonl")) == len(runs)
    assert set(runs["track"]) == set(TRACKS)
    assert runs["seed"].nunique() == 3 and set(runs["repeat"]) == {0, 1}
    assert runs["worker"].nunique() == 2, "both workers should have run jobs"
    assert not runs["outcome"].isin(["runner failure", "lost", "timed out", "crashed"]).any()
    for column in ["runtime_signature", "cpu_fuel", "exact", "random", "call_seconds"]:
        assert runs[column].notna().all(), column
    # The point of repeats: the metering reproduces exactly.
    for _, g in runs.groupby(["algorithm", "track", "seed"]):
        assert len(g) == 2
        for column in ["runtime_signature", "cpu_fuel", "gpu_fuel", "answer", "outcome"]:
            assert g[column].nunique(dropna=False) == 1, (column, g[column].tolist())
    # A runner that finds algorithms by name also hands them their own kernels; an older one
    # runs the plug-in file with the challenge's module only, where the search cannot start.
    if "exhaustive_search" in algorithms and RunnerInfo.probe(str(runner), []).knows_algorithm:
        ex = runs[runs["algorithm"] == "exhaustive_search"]
        assert ex["solved"].all() and (ex["gap_fraction"].abs() < 1e-3).all()
    summary = pd.read_csv(out / "summary.csv")
    assert len(summary) == n_alg * 2 and (summary["runs"] == 6).all()
    for name in ("gap_vs_cpu_fuel.png", "gap_vs_call_time.png"):
        assert (out / name).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    table = pd.read_parquet(out / "runs.parquet")
    assert len(table) == len(runs)
    assert "verification: 6" in printed.out or f"verification: {6 * n_alg}" in printed.out
    assert "num_queries=20" in printed.out  # the end table

    # Re-running a sample reproduces the record.
    assert sweep("verify", out, "--sample", 3, "--jobs", 2, "--workers", 1) == 0
    assert len(results.read_jsonl(out / "verify.jsonl")) == 3


def test_crashed_and_timed_out_runs_are_rows(cluster: Client, runner: Path, crash_plugin: Path,
                                             fake_runner: Path, tmp_path: Path):
    address = scheduler_address(cluster)
    crashed = tmp_path / "crashed"
    assert sweep("--plugin", crash_plugin, "--track", "num_queries=10", "--seeds", 2,
                 "--runner", runner, "--out", crashed, "--scheduler", address) == 0
    rows = pd.read_csv(crashed / "runs.csv")
    assert list(rows["outcome"]) == ["crashed", "crashed"]
    assert rows["exact"].notna().all()  # what the runner measured before the call is kept

    hung = tmp_path / "hung"
    # The hung run never answers, so only the sweep's kill ends it; the limit is the same for
    # the normal run, whose start on a busy machine it must leave room for.
    assert sweep("--plugin", "/x/hang", "--plugin", "/x/normal", "--seeds", 1,
                 "--timeout", 0.5, "--grace", 10, "--runner", fake_runner, "--out", hung,
                 "--scheduler", address) == 0
    rows = pd.read_csv(hung / "runs.csv").set_index("algorithm")
    assert rows.loc["hang", "outcome"] == "timed out"
    assert "killed by the sweep" in str(rows.loc["hang", "error"])
    assert rows.loc["normal", "outcome"] == "solved"


def test_resume_runs_only_what_is_missing(cluster: Client, fake_runner: Path, tmp_path: Path,
                                          capsys: pytest.CaptureFixture[str]):
    out = tmp_path / "r"
    grid = ["--plugin", "/x/normal", "--seeds", 3, "--repeats", 2, "--runner", fake_runner,
            "--scheduler", scheduler_address(cluster), "--out", out]
    assert sweep(*grid) == 0
    jsonl = out / "runs.jsonl"
    lines = jsonl.read_text().splitlines(keepends=True)
    assert len(lines) == 6
    # An interrupted sweep: two whole records and one cut short.
    jsonl.write_text("".join(lines[:2]) + lines[2][:40])
    capsys.readouterr()
    assert sweep(*grid) == 2
    assert "--resume" in capsys.readouterr().err
    assert sweep(*grid, "--resume") == 0
    records = results.read_jsonl(jsonl)
    assert len(records) == 6 and len({r["key"] for r in records}) == 6
    assert sorted(records[:2], key=str) == sorted([json.loads(x) for x in lines[:2]], key=str)
    assert sweep(*grid, "--resume", "--fuel", 10) == 2  # other limits: not comparable
    assert sweep(*grid, "--resume", "--runner-arg=--quiet") == 2
    assert len(pd.read_csv(out / "runs.csv")) == 6


def test_differing_repeats_fail_loudly(cluster: Client, fake_runner: Path, tmp_path: Path,
                                       capsys: pytest.CaptureFixture[str]):
    drift = tmp_path / "drift"
    drift.write_text("0")
    hyper = json.dumps({"drift_file": str(drift), "drift_increment": True})
    out = tmp_path / "d"
    status = sweep("--plugin", "/x/normal", "--seeds", 2, "--repeats", 2, "--hyperparameters",
                   hyper, "--runner", fake_runner, "--scheduler", scheduler_address(cluster),
                   "--out", out)
    err = capsys.readouterr().err
    assert status == 1
    assert "VERIFICATION FAILED: 2 of 2" in err and "cpu_fuel" in err


def test_verify_dir_compares_reruns_with_the_record(cluster: Client, fake_runner: Path,
                                                    tmp_path: Path,
                                                    capsys: pytest.CaptureFixture[str]):
    drift = tmp_path / "drift"
    hyper = json.dumps({"drift_file": str(drift)})
    out = tmp_path / "v"
    address = scheduler_address(cluster)
    assert sweep("--plugin", "/x/normal", "--seeds", 3, "--hyperparameters", hyper,
                 "--runner", fake_runner, "--scheduler", address, "--out", out) == 0
    assert sweep("verify", out, "--sample", 0, "--scheduler", address) == 0
    drift.write_text("1")  # the runs no longer measure what they did
    capsys.readouterr()
    assert sweep("verify", out, "--sample", 2, "--scheduler", address) == 1
    err = capsys.readouterr().err
    assert "VERIFICATION FAILED: 2 of 2" in err and "recorded" in err and "re-run" in err


def test_a_worker_killed_mid_sweep_loses_no_result(fake_runner: Path, tmp_path: Path):
    runner = RunnerInfo.probe(str(fake_runner), [])
    # Two runs answer at once; the rest wait for the gate, which opens only after the kill,
    # so a worker is busy when the first record arrives however the machine is loaded.
    gate = tmp_path / "gate"
    hyper = json.dumps({"gate": str(gate), "free": 2})
    jobs = build_grid([Algorithm("normal", plugin="/x/normal")], ["num_queries=10"],
                      derived_seeds("kill", 6), [hyper], 2, Budget())
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, memory_limit=0,
                           dashboard_address=None)
    killed: list[int] = []
    seen: list[dict[str, Any]] = []
    try:
        with Client(cluster) as client:
            client.wait_for_workers(2, timeout=HANG_SECONDS)

            def on_record(record: dict[str, Any]) -> None:
                seen.append(record)
                if killed:
                    return
                busy = wait_until(lambda: [a for a, keys in client.processing().items() if keys])
                pid = client.run(os.getpid, workers=[busy[0]])[busy[0]]
                os.kill(pid, signal.SIGKILL)
                killed.append(pid)
                gate.touch()

            try:
                records = submit_and_gather(client, jobs, runner, Placement(), on_record,
                                            progress=False)
            finally:
                gate.touch()
    finally:
        cluster.close()
    assert killed, "no worker was busy to kill"
    assert len(records) == len(seen) == len(jobs)
    assert sorted(r["key"] for r in records) == sorted(j.key() for j in jobs)
    assert all(r["outcome"] == "solved" for r in records)


def test_an_interrupted_sweep_keeps_what_arrived(cluster: Client, fake_runner: Path,
                                                 tmp_path: Path):
    out = tmp_path / "i"
    # One run answers at once; the other eleven wait for the gate, opened only once the
    # signal has been delivered: the sweep cannot have finished before it, and its main
    # thread takes the interrupt before it handles any further record.
    gate = tmp_path / "gate"
    hyper = json.dumps({"gate": str(gate), "free": 1})
    args = [str(a) for a in ["--plugin", "/x/normal", "--seeds", 12, "--hyperparameters", hyper,
                             "--runner", fake_runner, "--scheduler",
                             scheduler_address(cluster), "--out", out, "--no-progress"]]
    # Ctrl-C as a terminal gives it: the sweep takes SIGINT as Python does by default, also
    # where this suite inherited SIGINT ignored (as a script's background job does) and a
    # plain child would inherit that too.
    launch = ("import runpy, signal; signal.signal(signal.SIGINT, signal.default_int_handler); "
              "runpy.run_module('nuvo_sweep', run_name='__main__', alter_sys=True)")
    proc = subprocess.Popen([sys.executable, "-c", launch, *args], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    jsonl = out / "runs.jsonl"
    try:
        assert wait_until(lambda: jsonl.exists() and jsonl.read_text()), "no record arrived"
        proc.send_signal(signal.SIGINT)
        # Delivered once the call returns; the runs in flight may now end, so that nothing
        # the sweep waits for on its way out is held.
        gate.touch()
        _, err = proc.communicate(timeout=HANG_SECONDS)
    finally:
        gate.touch()
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    assert proc.returncode == 130, err
    assert "--resume runs the rest" in err
    kept = results.read_jsonl(jsonl)
    assert 1 <= len(kept) < 12
    assert len(pd.read_csv(out / "runs.csv")) == len(kept)
    # The rest runs on resume, and nothing runs twice.
    assert sweep(*args, "--resume") == 0
    records = results.read_jsonl(jsonl)
    assert len(records) == 12 and len({r["key"] for r in records}) == 12


def test_a_run_the_cluster_gives_up_on_is_a_lost_row(fake_runner: Path, tmp_path: Path):
    runner = RunnerInfo.probe(str(fake_runner), [])
    pidfile = tmp_path / "runner.pid"
    # The slow run waits for a gate that never opens: only the worker's death ends it.
    never = tmp_path / "never"
    slow = build_grid([Algorithm("normal", plugin="/x/normal")], ["num_queries=10"],
                      derived_seeds("lost", 1),
                      [json.dumps({"gate": str(never), "pidfile": str(pidfile)})], 1, Budget())
    quick = build_grid([Algorithm("normal", plugin="/x/normal")], ["num_queries=10"],
                       derived_seeds("kept", 2), [None], 1, Budget())
    # No second chance for a task whose worker died: the slow run is given up at once.
    with dask.config.set({"distributed.scheduler.allowed-failures": 0}):
        cluster = LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                               memory_limit=0, dashboard_address=None)
    killed: list[int] = []
    try:
        with Client(cluster) as client:
            client.wait_for_workers(1, timeout=HANG_SECONDS)

            def kill_when_busy() -> None:
                # The slow run's runner has started (it wrote its pid), so its worker is busy.
                busy = wait_until(lambda: pidfile.exists() and [
                    a for a, keys in client.processing().items() if keys])
                if busy:
                    pid = client.run(os.getpid, workers=[busy[0]])[busy[0]]
                    os.kill(pid, signal.SIGKILL)
                    killed.append(pid)

            killer = threading.Thread(target=kill_when_busy)
            killer.start()
            records = submit_and_gather(client, slow + quick, runner, Placement(),
                                        lambda r: None, progress=False)
            killer.join()
    finally:
        cluster.close()
    assert killed
    by_key = {r["key"]: r for r in records}
    assert len(by_key) == 3
    lost = by_key[slow[0].key()]
    assert lost["outcome"] == "lost" and "gave up" in lost["message"]
    assert results.frame([lost]).iloc[0]["outcome"] == "lost"
    # Runs queued behind it may share its fate (they were on the worker too) but each has
    # exactly one row.
    assert {by_key[j.key()]["outcome"] for j in quick} <= {"solved", "lost"}
    # The runner of the killed worker ended with it, rather than run on beside the rerun.
    runner_pid = int(pidfile.read_text())
    if not wait_for_exit(runner_pid):
        os.kill(runner_pid, signal.SIGKILL)
        pytest.fail("the killed worker's runner is still running")
