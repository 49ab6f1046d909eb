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
  python3-venv                                    # the sweep tool's virtual environment (.venv)
  libgtest-dev libgmock-dev libbenchmark-dev      # tests and benchmarks
  nlohmann-json3-dev                              # JSON reader for hyperparameters and solution data
  zlib1g-dev                                      # solution text form compression
  file binutils                                   # checks on the built plug-in (readelf, file)
  libopenblas-dev                                 # multithreaded sgemm for the runner's exact reference
  valgrind                                        # instruction counts beside wall ratios in benchmarks (callgrind)
  ccache                                          # compiler cache for every build tree (.cache/ccache)
  libseccomp-dev                                  # the system-call allow-list of the plug-in's process
  csmith libcsmith-dev                            # random C programs (and their header) for the metering forms' differential test
)
if [[ -n "${NUVO_EXTRA_PACKAGES:-}" ]]; then read -r -a extra <<<"$NUVO_EXTRA_PACKAGES"; packages+=("${extra[@]}"); fi
# --cross: also what the 64-bit ARM cross build (scripts/cross.sh) needs.
cross=0
for arg in "$@"; do [[ $arg == --cross ]] && cross=1; done
if ((cross)); then
  packages+=(
    libc6-dev-arm64-cross libstdc++-12-dev-arm64-cross libgcc-12-dev-arm64-cross  # target libc, C++ library, crt files
    binutils-aarch64-linux-gnu                    # target linker, readelf for the plug-in checks
    qemu-user-static                              # runs the aarch64 test programs (no binfmt needed)
    qemu-user                                     # with TCG plugins: instruction counts of the metering variants
  )
fi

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

# --cross: zlib and libseccomp for arm64. Debian has no cross packages for them, so the arm64 packages are
# unpacked into .deps/aarch64 (the toolchain file searches there) instead of installing
# the arm64 libc next to the machine's own.
if ((cross)) && [[ ! -f "$here/.deps/aarch64/.complete" || ! -f "$here/.deps/aarch64/usr/include/seccomp.h" ]]; then
  if [[ $(id -u) -ne 0 ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "bootstrap: run as root once (dpkg --add-architecture arm64) for the arm64 zlib" >&2
    exit 1
  fi
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    dpkg --add-architecture arm64
    apt-get update -qq
  fi
  echo "bootstrap: unpacking the arm64 zlib and libseccomp into .deps/aarch64"
  root="$here/.deps/aarch64"
  dl=$(mktemp -d)
  trap 'rm -rf "$dl"' EXIT
  chmod 777 "$dl"   # apt's download user writes here
  if ! (cd "$dl" && apt-get download -qq zlib1g:arm64 zlib1g-dev:arm64 \
        libseccomp2:arm64 libseccomp-dev:arm64 >/dev/null 2>&1); then
    apt-get update -qq
    (cd "$dl" && apt-get download -qq zlib1g:arm64 zlib1g-dev:arm64 libseccomp2:arm64 libseccomp-dev:arm64 >/dev/null)
  fi
  rm -rf "$root" && mkdir -p "$root"
  for deb in "$dl"/*.deb; do dpkg-deb -x "$deb" "$root"; done
  # One library folder (as with a merged /usr), so the run path the build records for
  # libz.so also finds libz.so.1; the development link named /lib/...: make it relative.
  if [[ -d "$root/lib" ]]; then cp -a "$root/lib/." "$root/usr/lib/" && rm -rf "$root/lib"; fi
  find "$root" -type l | while read -r link; do
    target=$(readlink "$link")
    if [[ $target == /* ]]; then ln -sfn "$(basename "$target")" "$link"; fi
  done
  touch "$root/.complete"
fi

# --cross: OpenBLAS for arm64 (the runner's exact reference), with the Fortran runtime it
# links, unpacked the same way into a folder of its own. Optional: without it the aarch64
# runner makes the reference's products with its own loop (same answers, slower).
blas_root="$here/.deps/aarch64-openblas"
if ((cross)) && [[ ! -f "$blas_root/.complete" ]]; then
  echo "bootstrap: unpacking the arm64 OpenBLAS into .deps/aarch64-openblas"
  dl=$(mktemp -d)
  chmod 777 "$dl"
  if (cd "$dl" && apt-get download -qq libopenblas0-pthread:arm64 libopenblas-pthread-dev:arm64 \
        libgfortran5:arm64 >/dev/null 2>&1); then
    rm -rf "$blas_root" && mkdir -p "$blas_root"
    for deb in "$dl"/*.deb; do dpkg-deb -x "$deb" "$blas_root"; done
    find "$blas_root" -type l | while read -r link; do
      target=$(readlink "$link")
      if [[ $target == /* ]]; then ln -sfn "$(basename "$target")" "$link"; fi
    done
    touch "$blas_root/.complete"
  else
    echo "bootstrap: could not fetch the arm64 OpenBLAS; the aarch64 runner goes without it" >&2
  fi
  rm -rf "$dl"
fi

# --cross: the same CUDA 12.6 runtime and NVRTC wheels, built for aarch64 (the cross build's
# tests load them under qemu-user). Optional like the others.
deps_arm="$here/.deps/cuda12-aarch64"
if ((cross)) && [[ ! -f "$deps_arm/.complete" && "${NUVO_SKIP_WHEELS:-0}" != 1 ]]; then
  echo "bootstrap: fetching the aarch64 CUDA 12.6 runtime and NVRTC wheels into .deps/cuda12-aarch64"
  if python3 -m pip install -q --disable-pip-version-check --no-deps --target "$deps_arm" \
       --platform manylinux2014_aarch64 --only-binary=:all: \
       "nvidia-cuda-nvrtc-cu12==12.6.77" "nvidia-cuda-runtime-cu12==12.6.77" >/dev/null 2>&1; then
    touch "$deps_arm/.complete"
  else
    echo "bootstrap: could not fetch the aarch64 CUDA 12.6 wheels; tests that need them will skip" >&2
  fi
fi
