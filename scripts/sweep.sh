#!/usr/bin/env bash
# Runs nuvo-sweep (sweep/README.md) from the virtual environment .venv/, made on first use
# from the pinned requirements. NUVO_SWEEP_DEV=1 installs the test and lint tools too;
# NUVO_SWEEP_INSTALL_ONLY=1 stops after the installation.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
venv=${NUVO_VENV:-$here/.venv}
python=${PYTHON:-python3}
dev=${NUVO_SWEEP_DEV:-0}
hash=$(cat "$here/sweep/requirements.txt" "$here/sweep/requirements-dev.txt" \
  "$here/sweep/pyproject.toml" | sha256sum | cut -c1-16)
stamp=$venv/.nuvo-sweep-$hash
# A development install also satisfies a plain one.
if [[ ! -f $stamp-dev && ( $dev == 1 || ! -f $stamp-run ) ]]; then
  if [[ ! -x $venv/bin/python ]]; then
    "$python" -m venv "$venv" || {
      echo "sweep.sh: cannot make a virtual environment with $python (Debian: apt-get install python3-venv)" >&2
      exit 1
    }
  fi
  req=$here/sweep/requirements.txt
  [[ $dev == 1 ]] && req=$here/sweep/requirements-dev.txt
  echo "sweep.sh: installing the pinned requirements into $venv" >&2
  "$venv/bin/python" -m pip install --quiet --disable-pip-version-check -r "$req" >&2
  # The package itself, from the source tree, without touching the pinned set.
  "$venv/bin/python" -m pip install --quiet --disable-pip-version-check --no-deps \
    --no-build-isolation -e "$here/sweep" >&2
  rm -f "$venv"/.nuvo-sweep-*
  if [[ $dev == 1 ]]; then touch "$stamp-dev"; else touch "$stamp-run"; fi
fi
[[ ${NUVO_SWEEP_INSTALL_ONLY:-0} == 1 ]] && exit 0
exec "$venv/bin/nuvo-sweep" "$@"
