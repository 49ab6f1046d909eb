# Cross build for 64-bit ARM Linux (the plug-in's own target) with the machine's clang and
# Debian's cross packages (scripts/bootstrap.sh --cross installs them):
#   cmake -S . -B build-aarch64 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake \
#     -DNUVO_METER_PLUGIN=<native build>/meter-pass/nuvo_meter_pass.so
# or scripts/cross.sh, which does all of it. The metering pass plugin stays a host tool: it
# is loaded by this same (host) clang, so the cross build takes the one a native build made.
# Test programs run under qemu-user (CMAKE_CROSSCOMPILING_EMULATOR), so ctest and
# gtest_discover_tests work as in a native build; binfmt_misc is not needed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(NUVO_TARGET_TRIPLE aarch64-linux-gnu)
# Debian's cross libc, libstdc++ and libgcc live here (libc6-dev-arm64-cross and friends).
set(NUVO_TARGET_SYSROOT /usr/${NUVO_TARGET_TRIPLE} CACHE PATH "The target's library root")
# Target libraries Debian has no cross package for (zlib), unpacked from their arm64
# packages by scripts/bootstrap.sh --cross.
get_filename_component(_nuvo_repo ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
set(NUVO_TARGET_EXTRA_ROOT ${_nuvo_repo}/.deps/aarch64 CACHE PATH
    "Unpacked arm64 packages (zlib) for the cross build")

if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER clang-14)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER clang++-14)
endif()
set(CMAKE_C_COMPILER_TARGET ${NUVO_TARGET_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${NUVO_TARGET_TRIPLE})
set(CMAKE_ASM_COMPILER_TARGET ${NUVO_TARGET_TRIPLE})
# clang finds the cross gcc installation (/usr/lib/gcc-cross/aarch64-linux-gnu/12) for the
# headers, crt files and libraries, and links with binutils' aarch64-linux-gnu-ld, the same
# GNU linker the native build uses (version scripts, -z defs behave alike).

# Libraries and headers of the target only; programs (python, nvcc, readelf) of the host.
# OpenBLAS and its Fortran runtime for arm64 (the runner's reference), likewise unpacked.
set(NUVO_TARGET_OPENBLAS_ROOT ${_nuvo_repo}/.deps/aarch64-openblas CACHE PATH
    "Unpacked arm64 OpenBLAS for the cross build's runner")
set(CMAKE_FIND_ROOT_PATH ${NUVO_TARGET_SYSROOT} ${NUVO_TARGET_EXTRA_ROOT} ${NUVO_TARGET_OPENBLAS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Header-only packages are the host's: their configuration files name no library.
if(EXISTS /usr/share/cmake/nlohmann_json/nlohmann_jsonConfig.cmake)
  set(nlohmann_json_DIR /usr/share/cmake/nlohmann_json CACHE PATH "")
endif()

# NVIDIA's CUDA 12.6 runtime and NVRTC built for aarch64 (bootstrap.sh --cross); the
# native build's .deps/cuda12 holds x86-64 ones, which an aarch64 process cannot load.
set(NUVO_CUDA12_DIR ${_nuvo_repo}/.deps/cuda12-aarch64 CACHE PATH "CUDA 12.6 wheels folder")

# GoogleTest from Debian's sources (there is no arm64 libgtest among the cross packages);
# benchmarks are timings of the machine they run on, not of an emulator.
set(NUVO_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
set(NUVO_BUILD_BENCHMARKS OFF CACHE BOOL "Build the benchmarks")

# qemu-user runs the target's programs; the static build ignores the LD_LIBRARY_PATH and
# LD_PRELOAD meant for the guest.
find_program(NUVO_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64 NO_CMAKE_FIND_ROOT_PATH)
if(NOT NUVO_QEMU_AARCH64)
  message(FATAL_ERROR "qemu-aarch64-static not found: run scripts/bootstrap.sh --cross")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${NUVO_QEMU_AARCH64} -L ${NUVO_TARGET_SYSROOT})

# After project(): the exec shim the test programs run with (aarch64-project.cmake).
set(CMAKE_PROJECT_nuvo_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/aarch64-project.cmake)
