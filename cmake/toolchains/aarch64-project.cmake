# Included right after project(nuvo) in the aarch64 cross build (see aarch64-linux-gnu.cmake).
#
# Test programs that start other aarch64 programs (a child probe through posix_spawn, a
# form probe through popen, a re-executed death test) would hand the host kernel an aarch64
# file. The exec shim, preloaded into every emulated program, starts those through qemu.
set(NUVO_EXEC_SHIM_DIR ${CMAKE_BINARY_DIR}/cross)
set(NUVO_EXEC_SHIM ${NUVO_EXEC_SHIM_DIR}/libnuvo_exec_shim.so)
add_library(nuvo_exec_shim SHARED ${CMAKE_CURRENT_LIST_DIR}/aarch64_exec_shim.c)
target_compile_options(nuvo_exec_shim PRIVATE -Wall -Wextra -O2)
target_compile_definitions(nuvo_exec_shim PRIVATE
  NUVO_SHIM_QEMU="${NUVO_QEMU_AARCH64}"
  NUVO_SHIM_SYSROOT="${NUVO_TARGET_SYSROOT}"
  NUVO_SHIM_SELF="${NUVO_EXEC_SHIM}")
target_link_libraries(nuvo_exec_shim PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(nuvo_exec_shim PROPERTIES
  OUTPUT_NAME nuvo_exec_shim LIBRARY_OUTPUT_DIRECTORY ${NUVO_EXEC_SHIM_DIR})

set(CMAKE_CROSSCOMPILING_EMULATOR
    ${NUVO_QEMU_AARCH64} -L ${NUVO_TARGET_SYSROOT} -E LD_PRELOAD=${NUVO_EXEC_SHIM})

# Every program of the tree is built after the shim, so test discovery (which runs them
# right after linking) already has it.
function(_nuvo_cross_shim_first dir)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS _targets)
    get_target_property(_type ${t} TYPE)
    if(_type STREQUAL "EXECUTABLE")
      add_dependencies(${t} nuvo_exec_shim)
    endif()
  endforeach()
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS _subdirs)
    _nuvo_cross_shim_first(${d})
  endforeach()
endfunction()
function(_nuvo_cross_finish)
  _nuvo_cross_shim_first(${CMAKE_SOURCE_DIR})
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _nuvo_cross_finish)
