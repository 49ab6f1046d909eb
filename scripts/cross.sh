#!/usr/bin/env bash
# The 64-bit ARM Linux build (the plug-in's own target), tested under qemu-user:
#  1. installs the cross tools (scripts/bootstrap.sh --cross),
#  2. builds the metering pass plugin natively (in build/, or $NUVO_BUILD_DIR): it runs
#     inside the host's clang, also when that clang compiles for aarch64,
#  3. configures and builds everything else for aarch64 in build-aarch64/ (or
#     $NUVO_CROSS_BUILD_DIR) with cmake/toolchains/aarch64-linux-gnu.cmake,
#  4. checks the plug-in: an AArch64 ELF shared object exporting exactly its 11 symbols,
#     with the thread accumulators reached through initial-exec TLS,
#  5. runs the tests under qemu-user: all of them but those labelled no-emulated (with the
#     reason in tests/labels.txt), or the subset NUVO_CROSS_TESTS names (a ctest -R regex;
#     "none" skips the run). Extra arguments go to ctest.
#  6. prints the metering benchmark's instruction ratios on aarch64, counted under qemu
#     with a TCG plugin (bench/metering/count_instructions.sh; NUVO_CROSS_COUNTS=0 skips).
# Each step prints how long it took.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
native=${NUVO_BUILD_DIR:-$here/build}
cross=${NUVO_CROSS_BUILD_DIR:-$here/build-aarch64}
jobs=${NUVO_JOBS:-$(nproc)}
type=${NUVO_BUILD_TYPE:-RelWithDebInfo}

step_start=0
step() { step_start=$SECONDS; echo "cross: $*"; }
done_step() { echo "cross: $1 took $((SECONDS - step_start)) s"; }

if [[ ${NUVO_BOOTSTRAPPED:-0} != 1 ]]; then
  step "installing the cross tools"
  bash "$here/scripts/bootstrap.sh" --cross
  done_step "bootstrap"
fi
source "$here/scripts/ccache-env.sh"

step "building the metering pass plugin for this machine's clang in $native"
if [[ ! -f "$native/build.ninja" ]]; then
  cmake -S "$here" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
    -DCMAKE_C_COMPILER=${CC:-clang-14} -DCMAKE_CXX_COMPILER=${CXX:-clang++-14} \
    "${ccache_args[@]}" "${debug_args[@]}" ${NUVO_CMAKE_ARGS:-} >/dev/null
fi
cmake --build "$native" --target nuvo_meter_pass -j "$jobs"
plugin_pass="$native/meter-pass/nuvo_meter_pass.so"
[[ -f "$plugin_pass" ]] || { echo "cross: $plugin_pass was not built" >&2; exit 1; }
done_step "pass plugin"

step "building for aarch64 in $cross"
if [[ ! -f "$cross/build.ninja" ]]; then
  cmake -S "$here" -B "$cross" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchains/aarch64-linux-gnu.cmake" \
    -DNUVO_METER_PLUGIN="$plugin_pass" "${ccache_args[@]}" "${debug_args[@]}" ${NUVO_CROSS_CMAKE_ARGS:-} >/dev/null
fi
cmake --build "$cross" -j "$jobs"
done_step "aarch64 build"

step "checking the aarch64 plug-in"
bash "$here/scripts/check_aarch64_plugin.sh" "$cross/plugins/libvector_maximize.so" "$cross"
done_step "plug-in check"

tests=${NUVO_CROSS_TESTS:-}
if [[ $tests == none ]]; then exit 0; fi
step "running the aarch64 tests under qemu-user${tests:+ (subset: $tests)}"
# Emulated programs run several times slower; a test that hangs still ends (tests with a
# TIMEOUT of their own keep it).
ctest --test-dir "$cross" --output-on-failure -j "${NUVO_TEST_JOBS:-$jobs}" --timeout "${NUVO_CROSS_TEST_TIMEOUT:-600}" \
  ${tests:+-R "$tests"} -LE '^no-emulated$' "$@"
done_step "aarch64 tests"

if [[ ${NUVO_CROSS_COUNTS:-1} != 0 && -f "$cross/bench/metering/variants.txt" ]]; then
  step "counting the metering variants' instructions under qemu"
  NUVO_JOBS=$jobs bash "$here/bench/metering/count_instructions.sh" "$cross"
  done_step "instruction counts"
fi
