"""Sweep throughput, and the sweep tool's overhead against a plain loop over the same jobs.

    .venv/bin/python sweep/bench/throughput.py [--runs N] [--track num_queries=100]

Measured side by side in one run, alternating, best of --rounds:
- a plain loop: the runner started for each job in turn (subprocess, same command and
  environment the sweep gives it), one at a time;
- the sweep with one job at a time (a local cluster of one worker, one slot): the same
  jobs through Dask, so the difference is what the tool adds per run;
- the sweep as planned for this machine (jobs at once × threads per job ≤ cores): the
  throughput an operator gets, in runs per minute.
Cluster start-up is reported apart: it is paid once per sweep, not per run.
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import time
from pathlib import Path
from typing import Any

import psutil

from nuvo_sweep.cli import default_runner, plugin_search
from nuvo_sweep.cluster import Plan, local_client, plan_local
from nuvo_sweep.execute import Placement, RunnerInfo, runner_command
from nuvo_sweep.grid import Algorithm, Budget, Job, build_grid, derived_seeds

THREADS = 2


def jobs_for(algorithm: Algorithm, track: str, runs: int, salt: str,
             extra: tuple[str, ...]) -> list[Job]:
    return build_grid([algorithm], [track], derived_seeds(f"bench/{salt}", runs), [None], 1,
                      Budget(runner_args=extra))


def plain_loop(jobs: list[Job], runner: RunnerInfo) -> float:
    env = dict(os.environ, SIMDEV_THREADS=str(THREADS))
    cpus = sorted(os.sched_getaffinity(0))[:THREADS]
    start = time.perf_counter()
    for job in jobs:
        done = subprocess.run(runner_command(job, runner), capture_output=True, env=env,
                              check=False, preexec_fn=lambda: os.sched_setaffinity(0, cpus))
        if done.returncode != 0:
            sys.exit(f"plain loop: the runner failed: {done.stderr.decode()[-2000:]}")
    return time.perf_counter() - start


def tree_cpu_seconds() -> float:
    """CPU time of this process and its living descendants (client, scheduler, workers)."""
    me = psutil.Process()
    total = 0.0
    for p in [me, *me.children(recursive=True)]:
        try:
            t = p.cpu_times()
        except psutil.NoSuchProcess:
            continue
        total += t.user + t.system
    return total


def swept(jobs: list[Job], runner: RunnerInfo, plan: Plan) -> dict[str, float]:
    from nuvo_sweep.sweep import submit_and_gather

    t0 = time.perf_counter()
    with local_client(plan) as client:
        client.wait_for_workers(plan.workers)
        t1 = time.perf_counter()
        cpu0 = tree_cpu_seconds()
        records: list[dict[str, Any]] = []
        submit_and_gather(client, jobs, runner, plan.placement, records.append, progress=False)
        t2 = time.perf_counter()
        cpu1 = tree_cpu_seconds()
    bad = [r for r in records if r["outcome"] in ("runner failure", "lost", "timed out")]
    if bad:
        sys.exit(f"sweep: {len(bad)} runs failed: {bad[0]['message']}")
    return {"startup": t1 - t0, "wall": t2 - t1, "tool_cpu": cpu1 - cpu0}


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=40)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--track", default="num_queries=100")
    ap.add_argument("--algorithm", default="exhaustive_search")
    ap.add_argument("--runner")
    ap.add_argument("--runner-arg", action="append", default=[],
                    help="a further runner argument for every run (as nuvo-sweep's)")
    args = ap.parse_args()
    path = args.runner or default_runner()
    if path is None:
        sys.exit("no runner built")
    runner = RunnerInfo.probe(str(Path(path).resolve()), plugin_search(path))
    algorithm = Algorithm(args.algorithm, name=args.algorithm)
    try:
        algorithm.runner_args(runner.knows_algorithm, [Path(p) for p in runner.plugin_search])
    except ValueError:
        main_plugin = Path(runner.path).parents[1] / "plugins" / "libvector_maximize.so"
        print(f"note: {args.algorithm} is not built; measuring the main plug-in instead")
        algorithm = Algorithm("main", plugin=str(main_plugin))

    first_cores = sorted(os.sched_getaffinity(0))[:THREADS]
    one = Plan(1, 1, THREADS, 0, Placement(threads_per_job=THREADS,
                                           cpu_sets={"0": [first_cores]}))
    full = plan_local("sim", None, THREADS, None, None, 30.0)
    loop_t: list[float] = []
    one_t: list[dict[str, float]] = []
    full_t: list[dict[str, float]] = []
    extra = tuple(args.runner_arg)
    for r in range(args.rounds):
        def grid(salt: str) -> list[Job]:
            return jobs_for(algorithm, args.track, args.runs, salt, extra)

        loop_t.append(plain_loop(grid(f"{r}a"), runner))
        one_t.append(swept(grid(f"{r}b"), runner, one))
        full_t.append(swept(grid(f"{r}c"), runner, full))

    best_loop = min(loop_t)
    best_one = min(one_t, key=lambda d: d["wall"])
    best_full = min(full_t, key=lambda d: d["wall"])
    n = args.runs
    print(f"{n} runs of {algorithm.label} on {args.track}, {THREADS} simulated-device threads "
          f"per run, best of {args.rounds} alternating rounds")
    def line(what: str, wall: float, startup: float | None = None) -> None:
        extra = f"   (cluster start-up {startup:.2f} s)" if startup is not None else ""
        print(f"  {what:<32}{wall:8.2f} s {60 * n / wall:8.1f} runs/min{extra}")

    line("plain loop, one at a time", best_loop)
    line("sweep, one at a time", best_one["wall"], best_one["startup"])
    line(f"sweep, {full.jobs} at once × {full.threads_per_job} threads", best_full["wall"],
         best_full["startup"])
    overhead = best_one["wall"] / best_loop - 1
    print(f"  sweep overhead per run (one at a time vs plain loop): {100 * overhead:+.1f} % "
          f"wall ({1000 * (best_one['wall'] - best_loop) / n:+.1f} ms per run)")
    print(f"  CPU of the sweep's own processes (client, scheduler, workers), one at a time: "
          f"{best_one['tool_cpu']:.2f} s = {1000 * best_one['tool_cpu'] / n:.1f} ms per run")
    print(f"  all rounds, wall s: loop {[round(x, 2) for x in loop_t]}, "
          f"sweep-1 {[round(d['wall'], 2) for d in one_t]}, "
          f"sweep-{full.jobs} {[round(d['wall'], 2) for d in full_t]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
