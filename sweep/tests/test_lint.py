"""The package stays linted and typed: ruff and mypy (strict) over the sources and tests."""

from __future__ import annotations

import shutil
import subprocess
import sys
from pathlib import Path

import pytest

SWEEP = Path(__file__).resolve().parents[1]
BIN = Path(sys.executable).parent


@pytest.mark.parametrize("tool", [["ruff", "check", "."], ["mypy"]])
def test_clean(tool: list[str]):
    exe = BIN / tool[0]
    program = str(exe) if exe.exists() else shutil.which(tool[0])
    if program is None:
        pytest.fail(f"{tool[0]} is not installed (scripts/sweep.sh with NUVO_SWEEP_DEV=1)")
    done = subprocess.run([program, *tool[1:]], cwd=SWEEP, capture_output=True, text=True,
                          check=False)
    assert done.returncode == 0, done.stdout + done.stderr
