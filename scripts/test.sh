#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/build.sh"
build=${NUVO_BUILD_DIR:-$here/build}
ctest --test-dir "$build" --output-on-failure -j "${NUVO_JOBS:-$(nproc)}" "$@"
