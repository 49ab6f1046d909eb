#!/usr/bin/env bash
# Sanitizer builds and runs:
#   sanitize.sh asan   AddressSanitizer (with LeakSanitizer) + UndefinedBehaviorSanitizer:
#                      builds everything but the benchmarks and the fuzz target into
#                      build-asan/ (or $NUVO_ASAN_BUILD_DIR) and runs the whole suite;
#   sanitize.sh tsan   ThreadSanitizer: builds the programs of the concurrency tests into
#                      build-tsan/ (or $NUVO_TSAN_BUILD_DIR) and runs those tests (the
#                      programs and test-name patterns scripts/sanitizer-tsan-tests.txt lists).
# Both build at -O1 with line tables (enough for the reports' stack traces). The metering
# pass plugin is built uninstrumented (it runs inside clang) and loaded as in the native
# build. Tests whose figures or statuses the instrumentation itself changes are left out by
# scripts/sanitizer-excludes.txt, which gives the reason for each. Any sanitizer report ends its process with a failure
# status, so it fails the test and the script. Extra arguments go to ctest.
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
bash "$here/scripts/bootstrap.sh"

# Lines of a list file without comments and blanks.
entries() { sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^[[:space:]]*$/d' "$1"; }
# One ctest regex from the excludes that apply to this kind ("all" or the kind itself).
excludes=$(entries "$here/scripts/sanitizer-excludes.txt" |
  awk -v k="$kind" '$1 == k || $1 == "all" { print $2 }' | paste -sd'|')

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$here" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
    -DCMAKE_C_COMPILER=${CC:-clang-14} -DCMAKE_CXX_COMPILER=${CXX:-clang++-14} \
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
  ctest --test-dir "$build" --output-on-failure -j "$jobs" ${excludes:+-E "$excludes"} "$@"
else
  # Only the programs the concurrency tests run are built, and only their tests run: those
  # of each listed program whose names match its regex, selected by exact name (ctest's
  # numbers are not stable between listing and running), a few hundred names per ctest run.
  list=$here/scripts/sanitizer-tsan-tests.txt
  targets=$(entries "$list" | awk '{ print $1 }' | sort -u)
  cmake --build "$build" -j "$jobs" --target $targets
  ctest --test-dir "$build" --show-only=json-v1 >"$build/tests.json"
  python3 - "$build/tests.json" "$(entries "$list")" >"$build/tsan-selection.txt" <<'PY'
import json, re, sys
rows = [line.split(None, 1) for line in sys.argv[2].splitlines()]
names = []
for test in json.load(open(sys.argv[1]))["tests"]:
    program = (test.get("command") or ["?"])[0].rsplit("/", 1)[-1]
    if any(program == target and re.search(regex.strip(), test["name"]) for target, regex in rows):
        names.append(test["name"])
if not names:
    sys.exit("sanitize: no test matches the list")
# ctest's regular expressions take a backslash before any character as that character.
special = set("^$.[]*+?|()\\")
exact = ["^" + "".join("\\" + c if c in special else c for c in n) + "$" for n in names]
chunk = []
for e in exact:
    if chunk and len("|".join(chunk)) + len(e) > 6000:
        print("|".join(chunk))
        chunk = []
    chunk.append(e)
print("|".join(chunk))
PY
  status=0
  while IFS= read -r selection; do
    ctest --test-dir "$build" --output-on-failure -j "$jobs" -R "$selection" \
      ${excludes:+-E "$excludes"} "$@" || status=1
  done <"$build/tsan-selection.txt"
  exit $status
fi
