#!/usr/bin/env bash
# Builds everything and runs the main job on the simulated device.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/build.sh"
build=${NUVO_BUILD_DIR:-$here/build}
exec "$build/nuvo-run/nuvo-run" "$@"
