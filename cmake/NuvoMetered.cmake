# nuvo_metered(<target> [FORM registers|direct]): compiles <target>'s C and C++ sources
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
# Forced include for metered C++: makes libstdc++'s templates instantiate inside metered
# code instead of running the unmetered copies compiled into the shared libstdc++.
set(NUVO_METER_PRELUDE_DIR ${CMAKE_CURRENT_LIST_DIR}/../meter-pass/include)
set(NUVO_METER_PRELUDE ${NUVO_METER_PRELUDE_DIR}/nuvo_metered_prelude.h)
# nuvo_add_algorithm (NuvoAlgorithm.cmake) runs in its caller's scope, which may be another
# project's: what it needs to know of this build travels in global properties.
set_property(GLOBAL PROPERTY NUVO_METER_PASS_FILE ${NUVO_METER_PASS})
set_property(GLOBAL PROPERTY NUVO_PYTHON_EXECUTABLE ${Python3_EXECUTABLE})

function(nuvo_metered target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "FORM" "")
  if(NOT ARG_FORM)
    set(ARG_FORM ${NUVO_METER_FORM})
  endif()
  if(NOT ARG_FORM MATCHES "^(registers|direct)$")
    message(FATAL_ERROR "nuvo_metered(${target}): FORM must be registers or direct")
  endif()
  # -fplugin loads the same library early, so clang knows its -mllvm options.
  set(_plugin_flags
    "SHELL:-fplugin=${NUVO_METER_PASS}"
    "SHELL:-fpass-plugin=${NUVO_METER_PASS}"
    "SHELL:-mllvm -nuvo-meter-seed=${NUVO_BUILD_SEED}"
    "SHELL:-mllvm -nuvo-meter-form=${ARG_FORM}")
  target_compile_options(${target} PRIVATE
    ${_plugin_flags}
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
