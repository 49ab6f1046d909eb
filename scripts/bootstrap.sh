#!/usr/bin/env bash
# Installs what building and testing the project needs on a fresh Debian machine.
# As root it installs missing Debian packages itself; otherwise it names them and stops.
# It also unpacks NVIDIA's CUDA 12.6 runtime and NVRTC wheels into .deps/cuda12 (the
# simulated device uses the real NVRTC, and the binding tests check the 12.6 files).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  clang-14 llvm-14-dev libclang-rt-14-dev lld-14   # compiler, pass-plugin API, sanitizer/fuzzer runtimes
  cmake ninja-build python3 python3-pip           # build system, binding-list generator
  libgtest-dev libgmock-dev libbenchmark-dev      # tests and benchmarks
  nlohmann-json3-dev                              # JSON reader for hyperparameters and solution data
  zlib1g-dev                                      # solution text form compression
  file binutils                                   # checks on the built plug-in (readelf, file)
)
if [[ -n "${NUVO_EXTRA_PACKAGES:-}" ]]; then read -r -a extra <<<"$NUVO_EXTRA_PACKAGES"; packages+=("${extra[@]}"); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    echo "bootstrap: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "bootstrap: missing Debian packages: ${missing[*]}" >&2
    echo "bootstrap: run as root, or: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

# NVIDIA's CUDA 12.6 runtime and NVRTC, from the Python package registry. Optional: the
# tests that use them skip when the folder is absent.
deps="$here/.deps/cuda12"
if [[ ! -f "$deps/.complete" && "${NUVO_SKIP_WHEELS:-0}" != 1 ]]; then
  pybin=$(command -v python3)
  if "$pybin" -m pip --version >/dev/null 2>&1; then
    echo "bootstrap: fetching CUDA 12.6 runtime and NVRTC wheels into .deps/cuda12"
    if "$pybin" -m pip install -q --disable-pip-version-check --no-deps --target "$deps" \
         "nvidia-cuda-nvrtc-cu12==12.6.77" "nvidia-cuda-runtime-cu12==12.6.77" >/dev/null 2>&1; then
      touch "$deps/.complete"
    else
      echo "bootstrap: could not fetch the CUDA 12.6 wheels; tests that need them will skip" >&2
    fi
  fi
fi
