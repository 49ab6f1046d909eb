"""Submitting a sweep's jobs to a cluster and gathering their records as they arrive."""

from __future__ import annotations

import hashlib
import sys
import uuid
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pandas as pd
from distributed import Client, as_completed
from tqdm import tqdm

from nuvo_sweep import results
from nuvo_sweep.execute import Placement, RunnerInfo, lost_record, run_job
from nuvo_sweep.grid import Job

END_COLUMNS = [
    "algorithm", "track", "runs", "solved", "failed", "gap_mean", "gap_worst",
    "cpu_fuel_p50", "call_seconds_p50", "outcomes",
]


def _failed(record: dict[str, Any]) -> bool:
    return not bool(results.to_row(record)["solved"])


def submit_and_gather(
    client: Client,
    jobs: list[Job],
    runner: RunnerInfo,
    placement: Placement,
    on_record: Callable[[dict[str, Any]], None],
    progress: bool = True,
    desc: str = "sweep",
) -> list[dict[str, Any]]:
    """Runs the jobs; every job gives exactly one record, handed on as soon as it exists."""
    resources = {"GPU": 1} if placement.device == "gpu" else None
    futures = {}
    for job in jobs:
        f = client.submit(
            run_job,
            job.to_dict(),
            runner,
            placement,
            key=f"nuvo-run-{hashlib.sha1(job.key().encode()).hexdigest()[:12]}-{uuid.uuid4().hex}",
            pure=False,
            resources=resources,
        )
        futures[f.key] = (f, job)
    records: list[dict[str, Any]] = []
    failed = 0
    bar = tqdm(total=len(jobs), desc=desc, unit="run", disable=not progress, file=sys.stderr,
               dynamic_ncols=True)
    try:
        for f in as_completed([f for f, _ in futures.values()]):
            job = futures[f.key][1]
            try:
                record = f.result()
            except Exception as e:
                # A task the cluster gave up on (its workers kept dying) still has a row.
                record = lost_record(job, f"the cluster gave up on the run: {e!r}")
            records.append(record)
            on_record(record)
            failed += _failed(record)
            bar.set_postfix(done=len(records), failed=failed, refresh=False)
            bar.update(1)
    except BaseException:
        client.cancel([f for f, _ in futures.values()])
        raise
    finally:
        bar.close()
    return records


def end_table(summary: pd.DataFrame) -> str:
    if summary.empty:
        return "no runs"
    cols = [c for c in END_COLUMNS if c in summary.columns]
    return summary[cols].to_string(index=False, float_format=lambda x: f"{x:.4g}",
                                   na_rep="-")


def write_outputs(out: Path, records: list[dict[str, Any]]) -> tuple[pd.DataFrame, pd.DataFrame]:
    from nuvo_sweep.plots import write_plots

    df = results.frame(records)
    summary = results.write_tables(df, out)
    write_plots(df, out)
    return df, summary
