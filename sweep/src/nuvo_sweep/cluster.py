"""Where the jobs run: the embedded local cluster, or a running one at an address."""

from __future__ import annotations

import contextlib
import logging
import os
import shutil
import subprocess
import sys
from collections.abc import Iterator
from dataclasses import dataclass

from distributed import Client, LocalCluster

from nuvo_sweep.execute import Placement, cores_available

DEFAULT_THREADS_PER_JOB = 2
DEFAULT_MAX_WORKERS = 4


@dataclass(frozen=True)
class Plan:
    """The local cluster's shape: workers × slots, and the cores each slot may use."""

    workers: int
    slots_per_worker: int
    threads_per_job: int
    gpus: int
    placement: Placement

    @property
    def jobs(self) -> int:
        return self.workers * self.slots_per_worker


def count_gpus() -> int:
    visible = os.environ.get("CUDA_VISIBLE_DEVICES")
    if visible is not None:
        return len([g for g in visible.split(",") if g.strip()])
    smi = shutil.which("nvidia-smi")
    if smi is None:
        return 0
    try:
        out = subprocess.run([smi, "-L"], capture_output=True, text=True, timeout=30, check=False)
    except (OSError, subprocess.TimeoutExpired):
        return 0
    return sum(1 for line in out.stdout.splitlines() if line.startswith("GPU "))


def plan_local(
    device: str,
    jobs: int | None,
    threads_per_job: int | None,
    workers: int | None,
    gpus: int | None,
    grace_seconds: float,
    cores: list[int] | None = None,
) -> Plan:
    """Sizes the local cluster so that jobs at once × threads per job fits the cores."""
    cores = cores if cores is not None else cores_available()
    if device == "gpu":
        n = gpus if gpus is not None else count_gpus()
        if n < 1:
            raise ValueError("--device gpu: no GPU found (give --gpus N)")
        # One job per GPU: the slot a job holds is the GPU it is given.
        return Plan(1, n, 0, n, Placement(device="gpu", grace_seconds=grace_seconds))
    if threads_per_job is None:
        threads_per_job = (
            max(1, len(cores) // jobs) if jobs else min(DEFAULT_THREADS_PER_JOB, len(cores))
        )
    if threads_per_job < 1:
        raise ValueError("--threads-per-job: must be at least 1")
    if jobs is None:
        jobs = max(1, len(cores) // threads_per_job)
    if jobs < 1:
        raise ValueError("--jobs: must be at least 1")
    if jobs * threads_per_job > len(cores):
        print(
            f"nuvo-sweep: warning: {jobs} jobs × {threads_per_job} threads is more than the "
            f"{len(cores)} cores this process may use",
            file=sys.stderr,
        )
    # Every worker has the same number of slots: by default as many workers (up to a few)
    # as divide the jobs evenly, so no slot is lost to rounding.
    n_workers = workers if workers is not None else max(
        w for w in range(1, min(jobs, DEFAULT_MAX_WORKERS) + 1) if jobs % w == 0
    )
    if n_workers < 1:
        raise ValueError("--workers: must be at least 1")
    n_workers = min(n_workers, jobs)
    per_worker = max(1, jobs // n_workers)
    cpu_sets: dict[str, list[list[int]]] = {}
    if (n_workers * per_worker) * threads_per_job <= len(cores):
        for w in range(n_workers):
            sets = []
            for s in range(per_worker):
                first = (w * per_worker + s) * threads_per_job
                sets.append(cores[first : first + threads_per_job])
            cpu_sets[str(w)] = sets
    placement = Placement(
        device="sim",
        threads_per_job=threads_per_job,
        cpu_sets=cpu_sets,
        grace_seconds=grace_seconds,
    )
    return Plan(n_workers, per_worker, threads_per_job, 0, placement)


@contextlib.contextmanager
def local_client(plan: Plan) -> Iterator[Client]:
    resources = {"GPU": plan.gpus} if plan.gpus else None
    cluster = LocalCluster(
        n_workers=plan.workers,
        threads_per_worker=plan.slots_per_worker,
        processes=True,
        memory_limit=0,
        dashboard_address=None,
        silence_logs=logging.ERROR,
        resources=resources,
    )
    try:
        with Client(cluster) as client:
            yield client
    finally:
        cluster.close()


@contextlib.contextmanager
def remote_client(address: str) -> Iterator[Client]:
    with Client(address) as client:
        yield client
