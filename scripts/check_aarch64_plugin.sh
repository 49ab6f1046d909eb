#!/usr/bin/env bash
# check_aarch64_plugin.sh <plug-in .so> [<build folder>]: the aarch64 plug-in is an AArch64
# ELF shared object whose dynamic symbol table defines exactly the eleven exports, and its
# thread accumulators are initial-exec TLS: the plug-in's TLS is reached through TPREL GOT
# entries (no TLS descriptors or module/offset pairs), and, given the build folder, no object
# linked into it reaches them through the general- or local-dynamic model.
set -euo pipefail
so=$1
build=${2:-}
readelf=$(command -v aarch64-linux-gnu-readelf || command -v readelf)
fail=0
bad() { echo "plug-in check: $*" >&2; fail=1; }

[[ -f $so ]] || { echo "plug-in check: $so not found" >&2; exit 1; }
desc=$(file -b "$so")
echo "plug-in check: $(basename "$so"): $desc"
[[ $desc == *"ELF 64-bit LSB shared object, ARM aarch64"* ]] || bad "not an AArch64 ELF shared object"
machine=$("$readelf" -h "$so" | awk -F: '/Machine:/ {gsub(/^ +/, "", $2); print $2}')
kind=$("$readelf" -h "$so" | awk -F: '/Type:/ {gsub(/^ +/, "", $2); print $2}')
[[ $machine == AArch64 ]] || bad "machine is '$machine', not AArch64"
[[ $kind == DYN* ]] || bad "type is '$kind', not DYN"

expected="__curr_memory_usage __fuel_remaining __max_memory_usage __ombrix_device_memory_used
__ombrix_fuel_used __ombrix_host_memory_used __ombrix_runtime_signature __runtime_signature
__total_memory_usage entry_point help"
expected=$(tr ' ' '\n' <<<"$expected" | sort)
# Defined dynamic symbols, section symbols left out.
exports=$("$readelf" -W --dyn-syms "$so" |
  awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $4 != "SECTION" && $8 != "" {print $8}' | sort)
if [[ $exports != "$expected" ]]; then
  bad "exports differ from the eleven:"
  diff <(echo "$expected") <(echo "$exports") >&2 || true
else
  echo "plug-in check: exports exactly the 11 symbols"
fi

relocs=$("$readelf" -W -r "$so")
if grep -qE 'R_AARCH64_TLSDESC|R_AARCH64_TLS_DTPMOD|R_AARCH64_TLS_DTPREL' <<<"$relocs"; then
  bad "dynamic-model TLS relocations:"
  grep -E 'R_AARCH64_TLSDESC|R_AARCH64_TLS_DTPMOD|R_AARCH64_TLS_DTPREL' <<<"$relocs" >&2
fi
tprel=$(grep -c 'R_AARCH64_TLS_TPREL' <<<"$relocs" || true)
((tprel > 0)) || bad "no R_AARCH64_TLS_TPREL relocation: the accumulators are not initial-exec"
echo "plug-in check: $tprel initial-exec TLS GOT entries (R_AARCH64_TLS_TPREL64)"

if [[ -n $build ]]; then
  # Every object of the plug-in's code that refers to the accumulators.
  ie=0
  while IFS= read -r -d '' obj; do
    r=$("$readelf" -W -r "$obj" 2>/dev/null | grep '__thread_local_' || true)
    [[ -n $r ]] || continue
    if grep -qE 'TLSDESC|TLSGD|TLSLD' <<<"$r"; then
      bad "$obj reaches the accumulators through a dynamic TLS model:"
      grep -E 'TLSDESC|TLSGD|TLSLD' <<<"$r" >&2
    fi
    ie=$((ie + $(grep -c 'R_AARCH64_TLSIE_' <<<"$r" || true)))
  done < <(find "$build/nuvo-binary" "$build/algorithms" "$build/nuvo-challenges" \
             -name '*.o' -path '*CMakeFiles*' -print0 2>/dev/null)
  ((ie > 0)) || bad "no R_AARCH64_TLSIE_* relocation to the accumulators in the plug-in's objects"
  echo "plug-in check: $ie R_AARCH64_TLSIE_* relocations to the accumulators in its objects"
fi
exit $fail
