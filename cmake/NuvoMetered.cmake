# nuvo_metered(<target> [FORM registers|direct] [INLINE_THRESHOLD n]
#              [PASS_OPTIONS -nuvo-meter-...]): compiles <target>'s C and C++ sources
# through the metering pass plugin (block charges, commits before returns, heap calls
# routed through the metered allocation interface) and links the metering runtime.
#
# The plugin is built by meter-pass/ (target nuvo_meter_pass); every metered target depends
# on it, and its objects are rebuilt when the plugin changes.

set(NUVO_METER_FORM "registers" CACHE STRING
    "How metered code updates the thread accumulators: registers (pending charges kept in \
registers, flushed before calls, returns and unwinds) or direct (every block)")
set_property(CACHE NUVO_METER_FORM PROPERTY STRINGS registers direct)
if(NOT NUVO_METER_FORM MATCHES "^(registers|direct)$")
  message(FATAL_ERROR "NUVO_METER_FORM must be 'registers' or 'direct', not '${NUVO_METER_FORM}'")
endif()

set(NUVO_METER_PASS_DIR ${PROJECT_BINARY_DIR}/meter-pass)
set(NUVO_METER_PASS ${NUVO_METER_PASS_DIR}/nuvo_meter_pass.so)
# The plugin runs inside the compiler, so a cross build (whose targets run elsewhere) takes
# the one a native build made; the top level then leaves meter-pass/ out.
set(NUVO_METER_PLUGIN "" CACHE FILEPATH
    "A metering pass plugin built for this machine's clang (empty: build meter-pass/)")
if(NUVO_METER_PLUGIN)
  if(NOT EXISTS ${NUVO_METER_PLUGIN})
    message(FATAL_ERROR "NUVO_METER_PLUGIN: ${NUVO_METER_PLUGIN} does not exist")
  endif()
  set(NUVO_METER_PASS ${NUVO_METER_PLUGIN})
endif()
# Metered code is inlined more eagerly than the optimiser's default (225 at -O2): every
# call left to a small function costs a commit at its return, which is dearer than the
# code the inlining copies. Only metered objects get it.
set(NUVO_METER_INLINE_THRESHOLD 1000 CACHE STRING
    "Inlining threshold for metered code (the optimiser's default at -O2 is 225)")
# On 64-bit ARM every commit makes atomic read-modify-writes; without the ARMv8.1 atomics
# (LSE) clang calls an out-of-line helper for each. Every AArch64 machine NVIDIA's CUDA 12
# supports (ARMv8.2 and later) has them, so metered code and the runtime use them inline.
set(NUVO_METER_AARCH64_ARCH "armv8-a+lse" CACHE STRING
    "-march for metered code and the metering runtime on AArch64")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(NUVO_METER_ARCH_FLAGS -march=${NUVO_METER_AARCH64_ARCH})
else()
  set(NUVO_METER_ARCH_FLAGS "")
endif()
# Hidden pass options for every metered target (overhead analysis only, e.g.
# -nuvo-meter-no-inline-commit): the benchmark's variants name theirs per target.
set(NUVO_METER_PASS_OPTIONS "" CACHE STRING
    "Extra hidden metering pass options for all metered code (analysis only)")
# Forced include for metered C++: makes libstdc++'s templates instantiate inside metered
# code instead of running the unmetered copies compiled into the shared libstdc++.
set(NUVO_METER_PRELUDE_DIR ${CMAKE_CURRENT_LIST_DIR}/../meter-pass/include)
set(NUVO_METER_PRELUDE ${NUVO_METER_PRELUDE_DIR}/nuvo_metered_prelude.h)
# nuvo_add_algorithm (NuvoAlgorithm.cmake) runs in its caller's scope, which may be another
# project's: what it needs to know of this build travels in global properties.
set_property(GLOBAL PROPERTY NUVO_METER_PASS_FILE ${NUVO_METER_PASS})
set_property(GLOBAL PROPERTY NUVO_PYTHON_EXECUTABLE ${Python3_EXECUTABLE})

function(nuvo_metered target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "FORM;INLINE_THRESHOLD" "PASS_OPTIONS")
  if(NOT ARG_FORM)
    set(ARG_FORM ${NUVO_METER_FORM})
  endif()
  if(NOT ARG_INLINE_THRESHOLD)
    set(ARG_INLINE_THRESHOLD ${NUVO_METER_INLINE_THRESHOLD})
  endif()
  if(NOT ARG_FORM MATCHES "^(registers|direct)$")
    message(FATAL_ERROR "nuvo_metered(${target}): FORM must be registers or direct")
  endif()
  # -fplugin loads the same library early, so clang knows its -mllvm options.
  set(_plugin_flags
    "SHELL:-fplugin=${NUVO_METER_PASS}"
    "SHELL:-fpass-plugin=${NUVO_METER_PASS}"
    "SHELL:-mllvm -nuvo-meter-seed=${NUVO_BUILD_SEED}"
    "SHELL:-mllvm -nuvo-meter-form=${ARG_FORM}"
    "SHELL:-mllvm -inline-threshold=${ARG_INLINE_THRESHOLD}")
  # Hidden pass options (overhead analysis: the benchmark's variants).
  foreach(_opt IN LISTS NUVO_METER_PASS_OPTIONS ARG_PASS_OPTIONS)
    list(APPEND _plugin_flags "SHELL:-mllvm ${_opt}")
  endforeach()
  target_compile_options(${target} PRIVATE
    ${_plugin_flags}
    ${NUVO_METER_ARCH_FLAGS}
    $<$<COMPILE_LANGUAGE:CXX>:-fsized-deallocation>
    "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${NUVO_METER_PRELUDE}>")
  target_link_libraries(${target} PRIVATE nuvo_metering_runtime)
  if(NOT NUVO_METER_PLUGIN)
    add_dependencies(${target} nuvo_meter_pass)
  endif()
  get_target_property(_sources ${target} SOURCES)
  foreach(_src IN LISTS _sources)
    if(_src MATCHES "\\.(c|cc|cpp|cxx)$")
      set_property(SOURCE ${_src} APPEND PROPERTY OBJECT_DEPENDS ${NUVO_METER_PASS})
    endif()
  endforeach()
endfunction()
