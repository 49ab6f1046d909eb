# nuvo_sim_module_link_step(<target>): the link step every simulated-device kernel module
# needs (nuvo_sim_module in kernels/, nuvo_add_algorithm): its kernel sources are compiled one
# section per function, and just before <target> is linked sim_module_prelink.cmake
#  - defines the names its objects declare `extern __shared__` as the module's one dynamic
#    shared buffer (without it such a module does not load), and
#  - marks the kernels whose code uses no barrier or warp operation, which then run their
#    threads in a plain loop (the others can turn cooperative, see simdev/README.md).
# Installed with the package beside NuvoAlgorithm.cmake. The script is found through
# CMAKE_CURRENT_FUNCTION_LIST_DIR: a variable of this file would not reach a project that
# add_subdirectory()s the tree.
function(nuvo_sim_module_link_step target)
  if(NOT CMAKE_READELF)
    find_program(CMAKE_READELF NAMES llvm-readelf-14 llvm-readelf readelf REQUIRED)
  endif()
  target_compile_options(${target} PRIVATE -ffunction-sections)
  # The driver reads and writes module globals by their symbol's size (the GPU fuel budget,
  # the finalize total): AddressSanitizer's redzones would grow those sizes, so a sanitizer
  # build keeps kernel modules' globals unpadded (their code is still checked).
  if(NUVO_SANITIZE MATCHES "address")
    target_compile_options(${target} PRIVATE "SHELL:-mllvm -asan-globals=0")
  endif()
  get_target_property(_bin ${target} BINARY_DIR)
  set(_base ${_bin}/${target}_prelink)
  set(_triple)
  if(CMAKE_CXX_COMPILER_TARGET)
    set(_triple --target=${CMAKE_CXX_COMPILER_TARGET})
  endif()
  string(REPLACE ";" "|" _compile "${CMAKE_CXX_COMPILER};${_triple};-std=c++20;-fPIC;-c")
  add_custom_command(
    TARGET ${target} PRE_LINK
    COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF} "-DCOMPILE=${_compile}"
            "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:${target}>,,>" -DOUT=${_base}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/sim_module_prelink.cmake
    VERBATIM)
  target_link_options(${target} PRIVATE ${_base}.o)
endfunction()
