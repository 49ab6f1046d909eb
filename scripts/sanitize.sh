#!/usr/bin/env bash
# Sanitizer builds and runs:
#   sanitize.sh asan   AddressSanitizer (with LeakSanitizer) + UndefinedBehaviorSanitizer:
#                      builds everything but the benchmarks and the fuzz target into
#                      build-asan/ (or $NUVO_ASAN_BUILD_DIR) and runs the whole suite but the
#                      tests labelled no-asan;
#   sanitize.sh tsan   ThreadSanitizer: builds the programs of the concurrency tests into
#                      build-tsan/ (or $NUVO_TSAN_BUILD_DIR) and runs the tests labelled tsan
#                      but those labelled no-tsan.
# The labels, with the reason for every test left out, are in tests/labels.txt: only tests
# whose figures or statuses the instrumentation itself changes are left out.
# Both build at -O1 with line tables (enough for the reports' stack traces). The metering
# pass plugin runs inside the machine's uninstrumented clang: the one the native build made
# (build/, or $NUVO_BUILD_DIR) is loaded when it exists, else the sanitizer tree builds its own.
# Any sanitizer report ends its process with a failure status, so it fails the test and the
# script. Extra arguments go to ctest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-}
shift || true
case $kind in
  asan) sanitize=address,undefined; build=${NUVO_ASAN_BUILD_DIR:-$here/build-asan} ;;
  tsan) sanitize=thread; build=${NUVO_TSAN_BUILD_DIR:-$here/build-tsan} ;;
  *) echo "usage: $0 asan|tsan [ctest arguments]" >&2; exit 2 ;;
esac
jobs=${NUVO_JOBS:-$(nproc)}
[[ ${NUVO_BOOTSTRAPPED:-0} == 1 ]] || bash "$here/scripts/bootstrap.sh"
source "$here/scripts/ccache-env.sh"

if [[ ! -f "$build/build.ninja" ]]; then
  pass_args=()
  native_pass=${NUVO_BUILD_DIR:-$here/build}/meter-pass/nuvo_meter_pass.so
  if [[ -f $native_pass ]]; then
    # Built from these sources: make sure it is current before the tree takes it.
    cmake --build "$(dirname "$(dirname "$native_pass")")" --target nuvo_meter_pass -j "$jobs"
    pass_args=(-DNUVO_METER_PLUGIN="$native_pass")
  fi
  cmake -S "$here" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
    -DCMAKE_C_COMPILER=${CC:-clang-14} -DCMAKE_CXX_COMPILER=${CXX:-clang++-14} \
    "${ccache_args[@]}" "${pass_args[@]}" \
    -DNUVO_SANITIZE=$sanitize -DNUVO_BUILD_BENCHMARKS=OFF ${NUVO_CMAKE_ARGS:-}
fi

# Fail on the first report, with a status no test expects of a child (so a report in a
# child process that a test examines is seen as a failure too).
common=halt_on_error=1:abort_on_error=0:print_stacktrace=1
# allocator_may_return_null=1: an allocation too large is a null result, as malloc gives.
# intercept_tls_get_addr=0: the leak checker of this clang otherwise reads the stale
# thread-local blocks of unloaded kernel modules and crashes.
export ASAN_OPTIONS=${ASAN_OPTIONS:-$common:detect_leaks=1:exitcode=66:intercept_tls_get_addr=0:allocator_may_return_null=1:detect_stack_use_after_return=0:check_initialization_order=1:strict_init_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-$common:exitcode=66}
export LSAN_OPTIONS=${LSAN_OPTIONS:-exitcode=66}
export TSAN_OPTIONS=${TSAN_OPTIONS:-$common:exitcode=66:second_deadlock_stack=1}

if [[ $kind == asan ]]; then
  cmake --build "$build" -j "$jobs"
  ctest --test-dir "$build" --output-on-failure -j "${NUVO_TEST_JOBS:-$jobs}" -LE '^no-asan$' "$@"
else
  # Only the programs the concurrency tests run are built: the GoogleTest programs of the
  # rows labelled tsan, and the programs that the tests added with add_test so labelled run
  # (those tests are known before the build; discovered cases only after it).
  targets=$(sed -e 's/#.*//' "$here/tests/labels.txt" |
    awk '$1 ~ /(^|,)tsan(,|$)/ && $2 != "-" { print $2 }' | sort -u)
  targets+=" $(ctest --test-dir "$build" -L '^tsan$' --show-only=json-v1 | python3 -c '
import json, sys
print(" ".join(sorted({t["command"][0].rsplit("/", 1)[-1]
                       for t in json.load(sys.stdin)["tests"]
                       if t.get("command") and t["command"][0].startswith(sys.argv[1])})))' "$build/")"
  cmake --build "$build" -j "$jobs" --target $targets
  ctest --test-dir "$build" --output-on-failure -j "${NUVO_TEST_JOBS:-$jobs}" -L '^tsan$' -LE '^no-tsan$' "$@"
fi
