#!/usr/bin/env bash
# Instruction counts (callgrind) of the runner's exact reference against the plain brute
# force, each alone on one thread on the same synthetic data (100 queries x 10,000 rows of
# 250 values by default), printed beside their ratio; the wall ratio is
# `algorithms_bench --reference N`.
#   bash bench/algorithms/callgrind_reference.sh [build dir] [queries]
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build}
queries=${2:-100}
command -v valgrind >/dev/null || { echo "callgrind_reference: valgrind is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# valgrind cannot read every debug section the compiler writes: count a stripped copy.
cp "$build/bench/algorithms/algorithms_bench" "$work/"
strip --strip-debug "$work/algorithms_bench"
count() {
  OPENBLAS_NUM_THREADS=1 valgrind --tool=callgrind --callgrind-out-file="$work/out.$1" \
    "$work/algorithms_bench" --reference "$queries" "$1" >/dev/null 2>&1
  awk '/^(summary|totals):/ {print $2; exit}' "$work/out.$1"
}
fast=$(count fast)
brute=$(count brute)
echo "exact reference: $fast instructions; brute force: $brute; ratio $(awk -v a="$brute" -v b="$fast" 'BEGIN {printf "%.2f", a / b}')"
