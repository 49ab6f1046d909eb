#!/usr/bin/env bash
# Configures and builds everything into build/ (or $NUVO_BUILD_DIR) with clang and Ninja.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
[[ ${NUVO_BOOTSTRAPPED:-0} == 1 ]] || bash "$here/scripts/bootstrap.sh"
source "$here/scripts/ccache-env.sh"
build=${NUVO_BUILD_DIR:-$here/build}
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$here" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=${NUVO_BUILD_TYPE:-RelWithDebInfo} \
    -DCMAKE_C_COMPILER=${CC:-clang-14} -DCMAKE_CXX_COMPILER=${CXX:-clang++-14} \
    "${ccache_args[@]}" "${debug_args[@]}" ${NUVO_CMAKE_ARGS:-}
fi
cmake --build "$build" -j "${NUVO_JOBS:-$(nproc)}"
