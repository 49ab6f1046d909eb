#!/usr/bin/env bash
# Runs the whole of .ci/run as CI would on a small, busy machine: a fresh clone of a commit
# (so every cache starts empty) pinned to two cores, while a second job keeps two other
# cores busy. Prints how long the run took, with the stage table .ci/run prints itself.
#
#   bash scripts/ci-two-cores.sh [--cpus 0,1] [--load-cpus 2,3] [--keep] [commit]
#
# The commit (default HEAD) is cloned from this checkout into a temporary folder, removed
# afterwards unless --keep is given. The run's output goes to ci-two-cores-<commit>.log in
# the folder this is started from; the exit status is that of .ci/run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cpus=0,1
load_cpus=2,3
keep=0
commit=HEAD
while (($#)); do
  case $1 in
    --cpus) cpus=$2; shift 2 ;;
    --load-cpus) load_cpus=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    -*) echo "ci-two-cores: unknown option $1" >&2; exit 2 ;;
    *) commit=$1; shift ;;
  esac
done
sha=$(git -C "$here" rev-parse --short "$commit^{commit}")
log=$PWD/ci-two-cores-$sha.log
work=$(mktemp -d /tmp/ci-two-cores.XXXXXX)
load_pids=()
cleanup() {
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if ((keep)); then echo "ci-two-cores: the clone is kept in $work/repo"; else rm -rf "$work"; fi
}
trap cleanup EXIT

git clone -q --no-local "$here" "$work/repo"
git -C "$work/repo" checkout -q --detach "$sha"
# CI lays a read-only copy of the shared folder beside the clone.
if [[ -d $here/../shared ]]; then
  cp -r "$here/../shared" "$work/shared" && chmod -R a-w "$work/shared"
fi

# The load: one busy loop per load core, each pinned to its core.
IFS=, read -r -a load_list <<<"$load_cpus"
for c in "${load_list[@]}"; do
  taskset -c "$c" bash -c 'while :; do :; done' &
  load_pids+=($!)
done

echo "ci-two-cores: $sha on cpus $cpus, load on cpus $load_cpus, log $log"
start=$SECONDS
status=0
(cd "$work/repo" && CI=true taskset -c "$cpus" bash .ci/run </dev/null) >"$log" 2>&1 || status=$?
took=$((SECONDS - start))
# The stage table at the end of the run's output, if it printed one.
sed -n '/^ci: stage/,$p' "$log"
printf 'ci-two-cores: %s on cpus %s under load: exit %d after %d min %02d s\n' \
  "$sha" "$cpus" "$status" $((took / 60)) $((took % 60)) | tee -a "$log"
exit $status
