"""The `nuvo-sweep` command: `nuvo-sweep [run] OPTIONS` and `nuvo-sweep verify DIR`."""

from __future__ import annotations

import argparse
import contextlib
import json
import os
import random
import shutil
import sys
from collections.abc import Iterator
from dataclasses import asdict, replace
from pathlib import Path
from typing import Any

from nuvo_sweep import results
from nuvo_sweep.grid import (
    Algorithm,
    Budget,
    GridError,
    Job,
    build_grid,
    derived_seeds,
    parse_hyperparameters,
    parse_seed,
    parse_track,
    plugin_label,
)

EXIT_MISMATCH = 1
EXIT_USAGE = 2
EXIT_INTERRUPTED = 130

REPO = Path(__file__).resolve().parents[3]


def default_runner() -> str | None:
    if env := os.environ.get("NUVO_RUN"):
        return env
    build = Path(os.environ.get("NUVO_BUILD_DIR", REPO / "build"))
    candidate = build / "nuvo-run" / "nuvo-run"
    if candidate.is_file():
        return str(candidate)
    return shutil.which("nuvo-run")


def plugin_search(runner: str) -> list[str]:
    """Where a named algorithm's plug-in is looked for when the runner cannot be asked."""
    folders = [p for p in os.environ.get("NUVO_PLUGIN_PATH", "").split(":") if p]
    here = Path(runner).resolve().parent
    folders += [str(here.parent / "lib" / "nuvo" / "plugins"), str(here.parent / "plugins")]
    return folders


def _cluster_options(p: argparse.ArgumentParser) -> None:
    g = p.add_argument_group("cluster")
    g.add_argument("--scheduler", metavar="ADDRESS",
                   help="a running Dask scheduler (default: a local cluster on this machine)")
    g.add_argument("--jobs", type=int, metavar="N",
                   help="local cluster: runs at once (default: cores / threads per job)")
    g.add_argument("--threads-per-job", type=int, metavar="T",
                   help="threads the simulated device uses per run (default 2 locally; on a "
                        "running cluster: the worker's cores / its threads)")
    g.add_argument("--workers", type=int, metavar="W",
                   help="local cluster: worker processes (default: min(jobs, 4))")
    g.add_argument("--gpus", type=int, metavar="N",
                   help="local cluster, --device gpu: GPUs (default: counted by nvidia-smi)")
    g.add_argument("--runner", metavar="PATH",
                   help="nuvo-run to use (default: $NUVO_RUN, the build tree's, or PATH's)")
    g.add_argument("--grace", type=float, default=30.0, metavar="SECONDS",
                   help="how long past --timeout a runner may take before the sweep kills it")
    g.add_argument("--no-progress", action="store_true", help="no progress bar")


def run_parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="nuvo-sweep",
        description="Runs nuvo-run over a grid of algorithms, tracks, seeds, hyperparameters "
                    "and repeats on a Dask cluster; writes runs.jsonl, runs.parquet, runs.csv, "
                    "summary.csv and plots into --out, and checks that repeats agree.",
        epilog="nuvo-sweep verify DIR re-runs a sample of a finished sweep (see verify --help).",
    )
    g = p.add_argument_group("grid")
    g.add_argument("--algorithm", action="append", default=[], metavar="NAME",
                   help="an algorithm the runner knows (repeatable)")
    g.add_argument("--plugin", action="append", default=[], metavar="PATH",
                   help="a plug-in file (repeatable)")
    g.add_argument("--track", action="append", default=[], metavar="num_queries=N",
                   help="a track (repeatable; default num_queries=100)")
    g.add_argument("--seeds", type=int, metavar="N", help="N seeds derived from --seed-base")
    g.add_argument("--seed-base", default="nuvo-sweep", metavar="TEXT",
                   help="text the derived seeds come from (default: nuvo-sweep)")
    g.add_argument("--seed", action="append", default=[], metavar="HEX",
                   help="a seed of 64 hexadecimal digits (repeatable)")
    g.add_argument("--hyperparameters", action="append", default=[], metavar="JSON|@FILE",
                   help="a hyperparameters object (repeatable: one axis of the grid)")
    g.add_argument("--repeats", type=int, default=1, metavar="R",
                   help="runs of each instance (>= 2 checks that they agree)")
    b = p.add_argument_group("limits, for every run")
    b.add_argument("--fuel", type=int, metavar="N")
    b.add_argument("--gpu-fuel", type=int, metavar="N")
    b.add_argument("--memory-limit", metavar="BYTES[K|M|G]")
    b.add_argument("--timeout", type=float, metavar="SECONDS")
    b.add_argument("--device", choices=["sim", "gpu"], default="sim")
    b.add_argument("--runner-arg", action="append", default=[], metavar="ARG",
                   help="a further runner argument for every run (repeatable, in order; "
                        "e.g. --runner-arg=--module --runner-arg=PATH)")
    o = p.add_argument_group("output")
    o.add_argument("--out", required=True, type=Path, metavar="DIR")
    o.add_argument("--resume", action="store_true",
                   help="keep the runs already in DIR/runs.jsonl and run only the others")
    _cluster_options(p)
    return p


def verify_parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="nuvo-sweep verify",
        description="Re-runs a sample of a finished sweep's runs and compares signature, "
                    "CPU fuel, GPU fuel and answer with the recorded ones.",
    )
    p.add_argument("dir", type=Path, metavar="DIR")
    p.add_argument("--sample", type=int, default=5, metavar="N",
                   help="runs to re-run (default 5; 0 = all)")
    p.add_argument("--sample-seed", type=int, default=0, metavar="N")
    _cluster_options(p)
    return p


@contextlib.contextmanager
def _client(args: argparse.Namespace, device: str) -> Iterator[tuple[Any, Any]]:
    from nuvo_sweep.cluster import local_client, plan_local, remote_client
    from nuvo_sweep.execute import Placement

    if args.scheduler:
        placement = Placement(device=device, threads_per_job=args.threads_per_job,
                              grace_seconds=args.grace)
        with remote_client(args.scheduler) as client:
            yield client, placement
        return
    plan = plan_local(device, args.jobs, args.threads_per_job, args.workers, args.gpus,
                      args.grace)
    if not args.no_progress:
        what = (f"{plan.jobs} GPUs" if device == "gpu" else
                f"{plan.jobs} runs at once × {plan.threads_per_job} threads")
        print(f"nuvo-sweep: local cluster of {plan.workers} workers, {what}", file=sys.stderr)
    with local_client(plan) as client:
        yield client, plan.placement


def _grid(args: argparse.Namespace) -> tuple[list[Job], Budget]:
    algorithms = [Algorithm(label=n, name=n) for n in args.algorithm]
    algorithms += [Algorithm(label=plugin_label(p), plugin=str(Path(p).resolve()))
                   for p in args.plugin]
    tracks = [parse_track(t) for t in args.track] or ["num_queries=100"]
    seeds = [parse_seed(s) for s in args.seed]
    if args.seeds is not None:
        seeds += derived_seeds(args.seed_base, args.seeds)
    hypers: list[str | None] = [parse_hyperparameters(h) for h in args.hyperparameters] or [None]
    if args.timeout is not None and args.timeout <= 0:
        raise GridError("--timeout: must be positive")
    budget = Budget(fuel=args.fuel, gpu_fuel=args.gpu_fuel, memory_limit=args.memory_limit,
                    timeout=args.timeout, device=args.device,
                    runner_args=tuple(args.runner_arg))
    return build_grid(algorithms, tracks, seeds, hypers, args.repeats, budget), budget


def _runner(args: argparse.Namespace, recorded: str | None = None) -> Any:
    from nuvo_sweep.execute import RunnerInfo

    path = args.runner or recorded or default_runner()
    if path is None:
        raise GridError("no nuvo-run found: build the tree, or give --runner PATH")
    path = str(Path(path).resolve())
    return RunnerInfo.probe(path, plugin_search(path))


def cmd_run(argv: list[str]) -> int:
    args = run_parser().parse_args(argv)
    try:
        jobs, budget = _grid(args)
        runner = _runner(args)
        for job in jobs:  # refuse names the runner cannot resolve before anything runs
            job.algorithm.runner_args(runner.knows_algorithm,
                                      [Path(p) for p in runner.plugin_search])
    except (GridError, RuntimeError) as e:
        print(f"nuvo-sweep: {e}", file=sys.stderr)
        return EXIT_USAGE
    out: Path = args.out
    out.mkdir(parents=True, exist_ok=True)
    jsonl = out / results.RUNS_JSONL
    # As it reads back from sweep.json, so that --resume compares like with like.
    settings = json.loads(json.dumps({"budget": asdict(budget), "runner": runner.path}))
    existing: list[dict[str, Any]] = []
    if args.resume:
        recorded = results.load_settings(out)
        if recorded is not None and recorded.get("budget") != settings["budget"]:
            print(f"nuvo-sweep: --resume: {out} was swept with other limits "
                  f"({recorded.get('budget')}); these runs would not be comparable",
                  file=sys.stderr)
            return EXIT_USAGE
        results.repair_tail(jsonl)
        existing = results.read_jsonl(jsonl)
    elif jsonl.exists() and jsonl.stat().st_size > 0:
        print(f"nuvo-sweep: {jsonl} already holds runs: give --resume, or another --out",
              file=sys.stderr)
        return EXIT_USAGE
    results.save_settings(out, settings)
    done = {r.get("key") for r in existing}
    todo = [j for j in jobs if j.key() not in done]
    if existing and not args.no_progress:
        print(f"nuvo-sweep: resuming: {len(jobs) - len(todo)} of {len(jobs)} runs already done",
              file=sys.stderr)
    interrupted = False
    new: list[dict[str, Any]] = []
    if todo:
        from nuvo_sweep.sweep import submit_and_gather

        try:
            with _client(args, budget.device) as (client, placement), \
                    results.JsonlWriter(jsonl) as writer:
                new = submit_and_gather(client, todo, runner, placement, writer.write,
                                        progress=not args.no_progress)
        except KeyboardInterrupt:
            interrupted = True
            new = []
    records = results.read_jsonl(jsonl) if interrupted else existing + new
    wanted = {j.key() for j in jobs}
    return _finish(out, [r for r in records if r.get("key") in wanted], interrupted)


def _finish(out: Path, records: list[dict[str, Any]], interrupted: bool) -> int:
    from nuvo_sweep.sweep import end_table, write_outputs
    from nuvo_sweep.verify import verify

    df, summary = write_outputs(out, records)
    print(end_table(summary))
    v = verify(df)
    print(v.render(), file=sys.stderr if not v.ok else sys.stdout)
    print(f"results in {out}/ ({len(df)} runs)")
    if interrupted:
        print("nuvo-sweep: interrupted; --resume runs the rest", file=sys.stderr)
        return EXIT_INTERRUPTED
    return 0 if v.ok else EXIT_MISMATCH


def cmd_verify(argv: list[str]) -> int:
    import pandas as pd

    from nuvo_sweep.sweep import submit_and_gather
    from nuvo_sweep.verify import COMPARED, SIDE_BY_SIDE

    args = verify_parser().parse_args(argv)
    out: Path = args.dir
    records = results.read_jsonl(out / results.RUNS_JSONL)
    if not records:
        print(f"nuvo-sweep verify: no runs in {out / results.RUNS_JSONL}", file=sys.stderr)
        return EXIT_USAGE
    settings = results.load_settings(out) or {}
    try:
        runner = _runner(args, settings.get("runner"))
    except (GridError, RuntimeError) as e:
        print(f"nuvo-sweep verify: {e}", file=sys.stderr)
        return EXIT_USAGE
    from nuvo_sweep.verify import UNCOMPARABLE

    candidates = [r for r in records if r.get("outcome") not in UNCOMPARABLE]
    rng = random.Random(args.sample_seed)
    sample = candidates if args.sample == 0 else rng.sample(
        candidates, min(args.sample, len(candidates)))
    if not sample:
        print("nuvo-sweep verify: no comparable runs to re-run", file=sys.stderr)
        return EXIT_USAGE
    by_key = {r["key"]: r for r in sample}
    jobs = [Job.from_dict(r["job"]) for r in sample]
    device = jobs[0].budget.device
    with _client(args, device) as (client, placement), \
            results.JsonlWriter(out / "verify.jsonl") as writer:
        again = submit_and_gather(client, jobs, runner, replace(placement), writer.write,
                                  progress=not args.no_progress, desc="verify")
    bad = 0
    for r in again:
        before = results.to_row(by_key[r["key"]])
        after = results.to_row(r)
        differs = [c for c in ["outcome", *COMPARED] if before[c] != after[c]]
        if differs:
            bad += 1
            print("!" * 78, file=sys.stderr)
            print(f"MISMATCH {r['key']}: differs in {', '.join(differs)}", file=sys.stderr)
            side = pd.DataFrame([before, after], index=["recorded", "re-run"])
            print(side[[c for c in SIDE_BY_SIDE if c in side]].to_string(), file=sys.stderr)
    if bad:
        print("!" * 78, file=sys.stderr)
        print(f"VERIFICATION FAILED: {bad} of {len(again)} re-runs differ from the record",
              file=sys.stderr)
        return EXIT_MISMATCH
    print(f"verify: {len(again)} re-runs agree with the record on outcome, "
          f"{', '.join(COMPARED)}")
    return 0


def main(argv: list[str] | None = None) -> int:
    argv = list(sys.argv[1:] if argv is None else argv)
    if argv and argv[0] == "verify":
        return cmd_verify(argv[1:])
    if argv and argv[0] == "run":
        argv = argv[1:]
    return cmd_run(argv)


if __name__ == "__main__":
    sys.exit(main())
