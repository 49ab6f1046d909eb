#!/usr/bin/env bash
# The differential test of the metering forms with many seeds, by hand (CI runs a fixed
# handful as the ctest cases nuvo_metering_oracle_*):
#
#   meter-pass/oracle/run_long.sh [BUILD_DIR] [CSMITH_SEEDS] [GENERATED_SEEDS] [oracle.py options]
#
# BUILD_DIR defaults to build/ (a native build; for aarch64 give build-aarch64/ and the
# programs run under qemu). Seeds default to 1-500 of each. Programs whose unmetered build
# runs longer than 20 s are left out (csmith makes a few that loop for minutes); every
# failing program is reported and kept in the work folder. Runs on NUVO_JOBS cores
# (default: half of them).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
csmith_seeds=${2:-1-500}
generated_seeds=${3:-1-500}
shift $(($# < 3 ? $# : 3))
jobs=${NUVO_JOBS:-$(( ($(nproc) + 1) / 2 ))}
work=${NUVO_ORACLE_WORK:-$build/oracle-long}
# The ctest case carries the build's own compilers, plugin, runtime, flags and emulator:
# take its command and change the corpus.
command=$(ctest --test-dir "$build" -R '^nuvo_metering_oracle_generated_a$' --show-only=json-v1 |
  python3 -c 'import json, shlex, sys
t = json.load(sys.stdin)["tests"][0]["command"]
cut = t.index("--generated")
print(shlex.join(t[:cut]))')
[[ -n $command ]] || { echo "run_long: no oracle test in $build" >&2; exit 1; }
rm -rf "$work"
eval "$command" --csmith "$csmith_seeds" --generated "$generated_seeds" \
  --skip-slower-than 20 --keep-going -j "$jobs" --work "$work" '"$@"'
