"""A stand-in for nuvo-run whose behaviour the plug-in's file name picks.

hang: never answers (and leaves a child that would outlive it); escape: the same with a
child in a session of its own holding the output pipes; die: ends by SIGSEGV;
garbage: prints no report; sparse: a report with nothing but the outcome; anything else: a
full report whose figures depend only on the job. Hyperparameters steer it further:
"pidfile" (where to write its process id),
"drift_file" (a file whose number, when it exists, is added to the CPU fuel),
"drift_increment" (counts that number up on every run), "gate" (a file to wait for before
answering, so a test decides when runs end) and "free" (how many runs, counted in a file
beside the gate, answer without waiting for it). A run that waits longer than any test
would gives up with status 4, so nothing it leaves behind waits forever.
"""

from __future__ import annotations

import fcntl
import hashlib
import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

# Far longer than any test waits for a run.
HANG_SECONDS = 600


def take_free_pass(gate: Path, free: int) -> bool:
    """Whether this run is one of the first `free` to start (counted under a lock)."""
    with open(gate.with_name(gate.name + ".started"), "a+") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        f.seek(0)
        started = int(f.read() or 0)
        f.seek(0)
        f.truncate()
        f.write(str(started + 1))
    return started < free


def wait_for_gate(gate: Path) -> None:
    deadline = time.monotonic() + HANG_SECONDS
    while not gate.exists():
        if time.monotonic() > deadline:
            sys.exit(4)
        time.sleep(0.01)


def main(argv: list[str]) -> int:
    if "--help" in argv:
        print("usage: fake [--json] [--plugin PATH] [--track T] [--seed S] [--timeout S]")
        return 0
    opts = {a: argv[i + 1] for i, a in enumerate(argv[:-1]) if a.startswith("--")}
    kind = Path(opts.get("--plugin", "normal")).name
    if kind in ("hang", "escape"):
        marker = os.environ.get("FAKE_CHILD_PIDFILE")
        # escape: the child leaves the session, out of reach of a kill of the group, and
        # keeps the output pipes open.
        child = subprocess.Popen([sys.executable, "-c", f"import time; time.sleep({HANG_SECONDS})"],
                                 start_new_session=kind == "escape")
        if marker:
            Path(marker).write_text(str(child.pid))
        time.sleep(HANG_SECONDS)
    if kind == "die":
        os.kill(os.getpid(), signal.SIGSEGV)
    if kind == "garbage":
        print("this is not a report")
        return 3
    if kind == "sparse":
        print(json.dumps({"outcome": "returned"}))
        return 0
    hyper = json.loads(opts.get("--hyperparameters", "{}"))
    if "pidfile" in hyper:
        Path(hyper["pidfile"]).write_text(str(os.getpid()))
    if "gate" in hyper:
        gate = Path(hyper["gate"])
        if not take_free_pass(gate, int(hyper.get("free", 0))):
            wait_for_gate(gate)
    text = f"{opts.get('--track')}/{opts.get('--seed')}/{opts.get('--hyperparameters')}"
    h = int(hashlib.sha256(text.encode()).hexdigest(), 16)
    drift = 0
    drift_file = hyper.get("drift_file")
    if drift_file and Path(drift_file).exists():
        with open(drift_file, "r+") as f:
            fcntl.flock(f, fcntl.LOCK_EX)
            drift = int(f.read() or 0)
            if hyper.get("drift_increment"):
                f.seek(0)
                f.write(str(drift + 1))
                f.truncate()
    exact, rand = 10.0, 20.0
    score = exact + (h % 1000) / 100.0
    report = {
        "outcome": "solved",
        "trusted": hyper.get("trusted", True),
        "reference": {"exact": exact, "random": rand},
        "result": {"ok": True, "score": score, "call_seconds": 0.001 * (h % 7 + 1),
                   "submissions": 1},
        "counters": {
            "fuel_used": h % 100000 + drift,
            "__runtime_signature": h % (1 << 64),
            "__ombrix_runtime_signature": (h >> 64) % (1 << 64),
            "__ombrix_fuel_used": h % 5000,
            "__max_memory_usage": 4096,
            "__ombrix_device_memory_used": 1 << 20,
        },
        "env": {k: os.environ.get(k) for k in ("SIMDEV_THREADS", "CUDA_VISIBLE_DEVICES")},
        "affinity": sorted(os.sched_getaffinity(0)),
        "wall_seconds": 0.01,
    }
    print(json.dumps(report, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
