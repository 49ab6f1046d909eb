"""Running one job: the runner in its own process, on a slot of the worker that holds it.

This module runs on the Dask workers; it keeps to plain data in and out so that a record
can cross the network and be written as it is.
"""

from __future__ import annotations

import contextlib
import ctypes
import json
import os
import signal
import socket
import subprocess
import threading
import time
from collections.abc import Iterator
from dataclasses import asdict, dataclass, field
from pathlib import Path
from typing import Any

from nuvo_sweep.grid import Job

# Outcomes the sweep tool gives itself, when the runner left no report to take one from.
TIMED_OUT = "timed out"
RUNNER_FAILURE = "runner failure"
LOST = "lost"

STDERR_KEEP = 8000
DRAIN_SECONDS = 10.0


@dataclass(frozen=True)
class RunnerInfo:
    """What the runner accepts, probed once on the client from its --help."""

    path: str
    knows_algorithm: bool = False
    knows_timeout: bool = False
    plugin_search: list[str] = field(default_factory=list)

    @staticmethod
    def probe(path: str, plugin_search: list[str]) -> RunnerInfo:
        try:
            done = subprocess.run(
                [path, "--help"], capture_output=True, text=True, timeout=60, check=False
            )
        except (OSError, subprocess.TimeoutExpired) as e:
            raise RuntimeError(f"cannot run the runner '{path}': {e}") from e
        text = done.stdout + done.stderr
        if "--json" not in text:
            raise RuntimeError(f"'{path}' does not look like nuvo-run (no --json in its --help)")
        return RunnerInfo(
            path=path,
            knows_algorithm="--algorithm" in text,
            knows_timeout="--timeout" in text,
            plugin_search=plugin_search,
        )


@dataclass(frozen=True)
class Placement:
    """How a worker's slots map onto the machine.

    `threads_per_job` is handed to the simulated device; None lets the worker divide its
    cores by its slots. `cpu_sets` pins each slot of a named worker to its own cores (the
    local cluster knows every worker and so can hand out disjoint sets).
    """

    device: str = "sim"
    threads_per_job: int | None = None
    cpu_sets: dict[str, list[list[int]]] = field(default_factory=dict)
    grace_seconds: float = 30.0
    env: dict[str, str] = field(default_factory=dict)


class _Slots:
    """The slots of this process: a job takes the lowest free one for its lifetime."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._busy: set[int] = set()

    @contextlib.contextmanager
    def take(self) -> Iterator[int]:
        with self._lock:
            i = 0
            while i in self._busy:
                i += 1
            self._busy.add(i)
        try:
            yield i
        finally:
            with self._lock:
                self._busy.discard(i)


SLOTS = _Slots()


@dataclass
class WorkerView:
    name: str | None
    nthreads: int
    gpus: list[str]


def current_worker() -> WorkerView:
    """The worker this call runs on, or a one-slot view outside a cluster."""
    visible = os.environ.get("CUDA_VISIBLE_DEVICES")
    try:
        from distributed import get_worker

        w = get_worker()
    except ValueError:
        gpus = visible.split(",") if visible else ["0"]
        return WorkerView(None, 1, gpus)
    resources = dict(w.state.total_resources)
    if visible:
        gpus = [g for g in visible.split(",") if g]
    else:
        gpus = [str(i) for i in range(max(1, int(resources.get("GPU", 1))))]
    return WorkerView(str(w.name), int(w.state.nthreads), gpus)


def cores_available() -> list[int]:
    return sorted(os.sched_getaffinity(0))


def runner_command(job: Job, runner: RunnerInfo) -> list[str]:
    cmd = [runner.path, "--json", "--quiet"]
    search = [Path(p) for p in runner.plugin_search]
    cmd += job.algorithm.runner_args(runner.knows_algorithm, search)
    cmd += ["--track", job.track, "--seed", job.seed, "--device", job.budget.device]
    if job.hyperparameters is not None:
        cmd += ["--hyperparameters", job.hyperparameters]
    if job.budget.fuel is not None:
        cmd += ["--fuel", str(job.budget.fuel)]
    if job.budget.gpu_fuel is not None:
        cmd += ["--gpu-fuel", str(job.budget.gpu_fuel)]
    if job.budget.memory_limit is not None:
        cmd += ["--memory-limit", job.budget.memory_limit]
    if job.budget.timeout is not None and runner.knows_timeout:
        cmd += ["--timeout", f"{job.budget.timeout:g}"]
    cmd += list(job.budget.runner_args)
    return cmd


def parse_report(stdout: str) -> dict[str, Any] | None:
    """The runner's JSON report: its whole standard output as one JSON object, or nothing.

    A line picked out of a longer output could be anyone's (a plug-in that reached the
    runner's standard output); the runner prints its report alone."""
    text = stdout.strip()
    if not text:
        return None
    try:
        value = json.loads(text)
    except json.JSONDecodeError:
        return None
    return value if isinstance(value, dict) else None


_PR_SET_PDEATHSIG = 1
try:
    _prctl: Any = ctypes.CDLL(None, use_errno=True).prctl
except (OSError, AttributeError):
    _prctl = None


def _set_parent_death_signal() -> None:
    if _prctl is not None:
        _prctl(_PR_SET_PDEATHSIG, int(signal.SIGKILL), 0, 0, 0)


def _kill_group(proc: subprocess.Popen[bytes]) -> None:
    with contextlib.suppress(ProcessLookupError, PermissionError):
        os.killpg(proc.pid, signal.SIGKILL)


def _drain(proc: subprocess.Popen[bytes]) -> tuple[bytes, bytes]:
    """What a killed runner left in its pipes, without waiting on a process that escaped
    its session and still holds them."""
    try:
        return proc.communicate(timeout=DRAIN_SECONDS)
    except subprocess.TimeoutExpired:
        for pipe in (proc.stdout, proc.stderr):
            if pipe is not None:
                pipe.close()
        proc.wait()
        return b"", b"(the runner's output pipes were still held open after it was killed)"


def run_job(job_dict: dict[str, Any], runner: RunnerInfo, placement: Placement) -> dict[str, Any]:
    """Runs one job and returns its record (never raises for anything the run does)."""
    job = Job.from_dict(job_dict)
    worker = current_worker()
    started = time.time()
    info: dict[str, Any] = {"worker": worker.name, "host": socket.gethostname()}
    try:
        cmd = runner_command(job, runner)
    except ValueError as e:
        return make_record(job, [], None, RUNNER_FAILURE, str(e), info)

    with SLOTS.take() as slot:
        env = dict(os.environ)
        env.update(placement.env)
        cpus: list[int] | None = None
        if placement.device == "gpu":
            gpu = worker.gpus[slot % len(worker.gpus)]
            env["CUDA_VISIBLE_DEVICES"] = gpu
            info["cuda_visible_devices"] = gpu
        else:
            sets = placement.cpu_sets.get(worker.name or "", [])
            if slot < len(sets):
                cpus = sets[slot]
            threads = placement.threads_per_job or (
                len(cpus) if cpus else max(1, len(cores_available()) // max(1, worker.nthreads))
            )
            env["SIMDEV_THREADS"] = str(threads)
            info["simdev_threads"] = threads
            if cpus:
                info["cpus"] = cpus
        info["slot"] = slot

        def preexec() -> None:
            # A runner outlives a worker that is killed, and would go on using the cores or
            # the GPU while Dask runs the job again elsewhere: end it with its worker.
            _set_parent_death_signal()
            if cpus:
                os.sched_setaffinity(0, cpus)

        limit = None
        if job.budget.timeout is not None:
            # A runner that knows --timeout ends the call itself; this is the backstop for
            # one that hangs before or after it, or that has no such option.
            limit = job.budget.timeout + (placement.grace_seconds if runner.knows_timeout else 0)
        try:
            proc = subprocess.Popen(
                cmd,
                stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                env=env,
                start_new_session=True,
                preexec_fn=preexec,  # noqa: PLW1509 (two system calls, nothing that locks)
            )
        except OSError as e:
            message = f"cannot start the runner: {e}"
            return make_record(job, cmd, None, RUNNER_FAILURE, message, info)
        timed_out = False
        try:
            out, err = proc.communicate(timeout=limit)
        except subprocess.TimeoutExpired:
            timed_out = True
            _kill_group(proc)
            out, err = _drain(proc)
        finally:
            # The runner's child is in the runner's session: nothing of the run outlives it.
            _kill_group(proc)

    info["runner_wall_seconds"] = time.time() - started
    info["exit_status"] = proc.returncode
    stderr = err.decode(errors="replace")
    info["stderr_tail"] = stderr[-STDERR_KEEP:]
    report = parse_report(out.decode(errors="replace"))
    if timed_out:
        return make_record(
            job, cmd, report, TIMED_OUT, f"killed by the sweep after {limit:g} s", info
        )
    if report is None:
        if proc.returncode < 0:
            message = f"the runner was ended by signal {-proc.returncode}"
        else:
            message = f"the runner exited with status {proc.returncode} without a report"
        return make_record(job, cmd, None, RUNNER_FAILURE, message, info)
    outcome = report.get("outcome")
    return make_record(job, cmd, report, str(outcome) if outcome else "unknown", None, info)


def make_record(
    job: Job,
    cmd: list[str],
    report: dict[str, Any] | None,
    outcome: str,
    message: str | None,
    info: dict[str, Any],
) -> dict[str, Any]:
    return {
        "key": job.key(),
        "job": job.to_dict(),
        "outcome": outcome,
        "message": message,
        "command": cmd,
        "runner": info,
        "report": report,
    }


def lost_record(job: Job, message: str) -> dict[str, Any]:
    """The row of a run whose task the cluster gave up on (its workers kept dying)."""
    return make_record(job, [], None, LOST, message, {})


def placement_dict(p: Placement) -> dict[str, Any]:
    return asdict(p)
