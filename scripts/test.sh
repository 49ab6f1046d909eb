#!/usr/bin/env bash
# Builds everything and runs every test: the C++ suites under ctest, then the sweep tool's
# pytest suite (its lint and type checks, and sweeps on local Dask clusters) in .venv/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/build.sh"
build=${NUVO_BUILD_DIR:-$here/build}
ctest --test-dir "$build" --output-on-failure -j "${NUVO_TEST_JOBS:-${NUVO_JOBS:-$(nproc)}}" "$@"
NUVO_SWEEP_DEV=1 NUVO_SWEEP_INSTALL_ONLY=1 bash "$here/scripts/sweep.sh"
(cd "$here/sweep" && NUVO_BUILD_DIR=$build "${NUVO_VENV:-$here/.venv}/bin/python" -m pytest -q -p no:cacheprovider)
