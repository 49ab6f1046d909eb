"""Shared fixtures: the built tree, a stand-in runner and a two-worker local cluster."""

from __future__ import annotations

import os
import select
import stat
import sys
from collections.abc import Iterator
from pathlib import Path

import pytest
from distributed import Client, LocalCluster

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
BUILD = Path(os.environ.get("NUVO_BUILD_DIR", REPO / "build"))


def built(path: Path, what: str) -> Path:
    # The suite runs after the build (scripts/test.sh): a missing file is a failure, never a
    # silent skip, so the cluster tests cannot pass without running anything.
    if not path.exists():
        pytest.fail(f"{what} is not built: {path} (build the tree first: scripts/build.sh)")
    return path


@pytest.fixture(scope="session")
def runner() -> Path:
    return built(BUILD / "nuvo-run" / "nuvo-run", "the runner")


@pytest.fixture(scope="session")
def crash_plugin() -> Path:
    return built(BUILD / "nuvo-run" / "tests" / "libnuvo_run_crash_plugin.so",
                 "the crash plug-in fixture")


@pytest.fixture(scope="session")
def fake_runner(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """fake_runner.py behind a shebang naming this interpreter, so it runs as a program."""
    path = tmp_path_factory.mktemp("fake") / "fake-nuvo-run"
    path.write_text(f"#!{sys.executable}\n" + (HERE / "fake_runner.py").read_text())
    path.chmod(path.stat().st_mode | stat.S_IXUSR)
    return path


@pytest.fixture(scope="module")
def cluster() -> Iterator[Client]:
    """Two worker processes of two threads each, started and stopped by the tests."""
    c = LocalCluster(n_workers=2, threads_per_worker=2, processes=True, memory_limit=0,
                     dashboard_address=None)
    try:
        with Client(c) as client:
            client.wait_for_workers(2, timeout=120)
            yield client
    finally:
        c.close()


# How long a test waits for something that should happen at once: only a hang takes longer.
HANG_SECONDS = 120


def wait_for_exit(pid: int, timeout: float = HANG_SECONDS) -> bool:
    """Whether the process (not necessarily a child of this one) ends within the timeout.

    Waits on a pidfd, which becomes readable when the process ends (a zombie has ended).
    """
    try:
        fd = os.pidfd_open(pid)
    except ProcessLookupError:
        return True
    try:
        readable, _, _ = select.select([fd], [], [], timeout)
        return bool(readable)
    finally:
        os.close(fd)
