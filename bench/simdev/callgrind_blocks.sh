#!/usr/bin/env bash
# Instruction counts (callgrind) of simulated-device kernels run directly on one thread:
# barrier-free kernels through the current trampoline against the old one, and the
# instructions per thread and barrier / shuffle of cooperative blocks.
#   bash bench/simdev/callgrind_blocks.sh [build dir]
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build}
bench=$build/bench/simdev/simdev_blocks_bench
module=$build/bench/simdev/simdev_block_bench_kernels.so
command -v valgrind >/dev/null || { echo "callgrind_blocks: valgrind is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# valgrind cannot read every debug section the compiler writes: count stripped copies.
cp "$bench" "$module" "$work/"
cp -L "$build"/simdev/lib/*.so* "$work/" 2>/dev/null || true
strip --strip-debug "$work"/*.so* "$work/simdev_blocks_bench"
count() {
  LD_LIBRARY_PATH=$work SIMDEV_BLOCK_BENCH_MODULE=$work/$(basename "$module") \
    valgrind --tool=callgrind --callgrind-out-file="$work/out.$1" --toggle-collect='*run_direct*' \
    "$work/simdev_blocks_bench" direct "$1" >/dev/null 2>&1
  awk '/^(summary|totals):/ {print $2; exit}' "$work/out.$1"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
for k in scale_add sgemm_plain; do
  now=$(count "$k"); old=$(count "${k}_legacy")
  echo "$k: current $now instructions, old $old, ratio $(ratio "$now" "$old")"
done
b=$(count barrier_rounds); s=$(count shuffle_rounds)
# 64 blocks of 256 threads, 100 rounds (two barriers or one shuffle each).
echo "barrier_rounds: $b instructions, $(ratio "$b" $((64 * 256 * 200))) per thread and barrier"
echo "shuffle_rounds: $s instructions, $(ratio "$s" $((64 * 256 * 100))) per thread and shuffle"
