#!/usr/bin/env bash
# Instruction counts of the metering benchmark's variants, run under qemu-user with a TCG
# plugin that counts executed guest instructions (qemu/insn_count.c, compiled here for the
# machine's qemu). For each variant and workload: the count of a run of the workload minus
# the count of a run that only builds its inputs, divided by the same for the plain build.
#
#   count_instructions.sh <build dir with bench/metering> [input divisor, default 10]
#
# Used for the aarch64 cross build (scripts/cross.sh); works for a native build as well.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: count_instructions.sh <build dir> [divisor]}
divisor=${2:-10}
list="$build/bench/metering/variants.txt"
[[ -f $list ]] || { echo "count: $list not found (build the bench/metering variants first)" >&2; exit 1; }
arch=$(file -b "$(awk 'NR==1 {print $2}' "$list")")
case $arch in
  *aarch64*) qemu=qemu-aarch64; root=${NUVO_TARGET_SYSROOT:-/usr/aarch64-linux-gnu}; size=aarch64-linux-gnu-size ;;
  *x86-64*) qemu=qemu-x86_64; root=/; size=size ;;
  *) echo "count: unknown architecture: $arch" >&2; exit 1 ;;
esac
command -v "$qemu" >/dev/null || { echo "count: $qemu (Debian's qemu-user, with plugin support) not found" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
${CC:-clang-14} -O2 -shared -fPIC -Wall -Wextra -o "$work/insn_count.so" "$here/qemu/insn_count.c"
workloads=(sort hash_map json calls)

# One job per (variant, workload, full|setup); four at a time.
jobs=()
while read -r name program archive; do
  for w in "${workloads[@]}"; do
    for kind in full setup; do jobs+=("$name $program $w $kind"); done
  done
done <"$list"
count_one() {
  read -r name program w kind <<<"$1"
  local extra=""; [[ $kind == setup ]] && extra=setup
  local out
  out=$("$qemu" -L "$root" -plugin "$work/insn_count.so" "$program" 1 "$w" "$divisor" $extra 2>&1 >/dev/null |
        sed -n 's/^instructions: //p')
  echo "$name $w $kind ${out:-0}"
}
export -f count_one
export qemu root work divisor
printf '%s\n' "${jobs[@]}" | xargs -P "${NUVO_JOBS:-4}" -I{} bash -c 'count_one "$@"' _ {} >"$work/counts"

awk -v divisor="$divisor" -v qemu="$qemu" '
  { c[$1" "$2" "$3] = $4; if (!($1 in seen)) { seen[$1] = 1; order[n++] = $1 } }
  END {
    printf "instruction ratios under %s (inputs divided by %d; workload = run minus input set-up)\n", qemu, divisor
    printf "%-10s %10s %10s %10s %10s\n", "variant", "sort", "hash_map", "json", "calls"
    split("sort hash_map json calls", w, " ")
    for (i = 1; i < n; ++i) {
      v = order[i]; printf "%-10s", v
      for (k = 1; k <= 4; ++k) {
        p = c["plain "w[k]" full"] - c["plain "w[k]" setup"]
        m = c[v" "w[k]" full"] - c[v" "w[k]" setup"]
        printf " %10.3f", (p > 0 ? m / p : 0)
      }
      printf "\n"
    }
    printf "%-10s", "plain"
    for (k = 1; k <= 4; ++k) printf " %10d", c["plain "w[k]" full"] - c["plain "w[k]" setup"]
    printf "  (instructions)\n"
  }' "$work/counts"

# Code size: text bytes of each variant's workload objects against the plain build's.
plain_text=0
line="code size (text of the workload objects):"
while read -r name program archive; do
  t=$("$size" "$archive" | awk 'NR > 1 {s += $1} END {print s}')
  if [[ $name == plain ]]; then plain_text=$t; line+=" plain $t"; else
    line+=", $name $(awk -v a="$t" -v b="$plain_text" 'BEGIN {printf "%.2fx", a / b}')"; fi
done <"$list"
echo "$line"
