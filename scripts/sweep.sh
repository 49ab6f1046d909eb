#!/usr/bin/env bash
# Runs nuvo-sweep (sweep/README.md) from the virtual environment .venv/, made on first use
# from the pinned requirements. NUVO_SWEEP_DEV=1 installs the test and lint tools too.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
venv=${NUVO_VENV:-$here/.venv}
python=${PYTHON:-python3}
req=$here/sweep/requirements.txt
[[ ${NUVO_SWEEP_DEV:-0} == 1 ]] && req=$here/sweep/requirements-dev.txt
stamp=$venv/.nuvo-sweep-$(cat "$req" "$here/sweep/requirements.txt" "$here/sweep/pyproject.toml" | sha256sum | cut -c1-16)
if [[ ! -f $stamp ]]; then
  if [[ ! -x $venv/bin/python ]]; then
    "$python" -m venv "$venv" || {
      echo "sweep.sh: cannot make a virtual environment with $python (Debian: apt-get install python3-venv)" >&2
      exit 1
    }
  fi
  "$venv/bin/python" -m pip install --quiet --disable-pip-version-check -r "$req" >&2
  # The package itself, from the source tree, without touching the pinned set.
  "$venv/bin/python" -m pip install --quiet --disable-pip-version-check --no-deps \
    --no-build-isolation -e "$here/sweep" >&2
  rm -f "$venv"/.nuvo-sweep-*
  touch "$stamp"
fi
[[ ${NUVO_SWEEP_INSTALL_ONLY:-0} == 1 ]] && exit 0
exec "$venv/bin/nuvo-sweep" "$@"
