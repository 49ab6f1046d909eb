# nuvo_add_algorithm(<name> SOURCES <file>... [KERNELS <file>...] [OUTPUT_DIRECTORY <dir>])
#
# Builds one algorithm: the metered plug-in lib<name>.so (its sources compiled through the
# metering pass and linked with the plug-in boundary, the metering runtime, the GPU layer
# and the challenge; exactly the eleven exports, checked after every link) and, when
# KERNELS are given, its kernel module beside it:
#   lib<name>.kernels.so  the kernels built for the simulated device (always);
#   lib<name>.ptx         the same kernels as PTX for a GPU (when nvcc is found, or else
#                         when NVIDIA's NVRTC is, through the package's nuvo-ptx tool).
# A runner given lib<name>.so finds the kernels by that rule: P.so -> P.kernels.so / P.ptx.
#
# Targets: <name> (the plug-in), <name>_kernels (the simulated-device module), <name>_ptx
# (the PTX). Add include folders or definitions to them as to any target.
#
# Works from any folder of the nuvo tree, from a project that add_subdirectory()s a nuvo
# checkout, and from one that did find_package(nuvo): it reads nothing but target and
# global properties, which all three set.
set(_NUVO_ALGORITHM_DIR ${CMAKE_CURRENT_LIST_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/NuvoSimModule.cmake)

function(nuvo_add_algorithm name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "OUTPUT_DIRECTORY" "SOURCES;KERNELS")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "nuvo_add_algorithm(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "nuvo_add_algorithm(${name}): SOURCES names no file")
  endif()
  if(NOT TARGET nuvo::algorithm_kit)
    message(FATAL_ERROR "nuvo_add_algorithm(${name}): the nuvo package is not loaded "
                        "(find_package(nuvo CONFIG REQUIRED) or add_subdirectory of a checkout)")
  endif()
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  get_property(_pass GLOBAL PROPERTY NUVO_METER_PASS_FILE)
  get_property(_python GLOBAL PROPERTY NUVO_PYTHON_EXECUTABLE)
  get_property(_nvcc GLOBAL PROPERTY NUVO_NVCC_EXECUTABLE)
  get_property(_ptx_tool GLOBAL PROPERTY NUVO_PTX_TOOL)

  # ---- the plug-in ----
  add_library(${name} SHARED ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE nuvo::algorithm_kit)
  set_target_properties(${name} PROPERTIES
    PREFIX lib OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
  # Objects are rebuilt when the pass changes: its charges are part of the object.
  if(_pass)
    set_property(SOURCE ${ARG_SOURCES} APPEND PROPERTY OBJECT_DEPENDS ${_pass})
  endif()
  if(TARGET nuvo_meter_pass)
    add_dependencies(${name} nuvo_meter_pass)
  endif()
  if(_python)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${_python} ${_NUVO_ALGORITHM_DIR}/check_exports.py --quiet $<TARGET_FILE:${name}>
      VERBATIM)
  endif()

  # This tree's own algorithms are part of its package.
  get_property(_install_from GLOBAL PROPERTY NUVO_INSTALLED_PLUGIN_DIR)
  set(_install OFF)
  if(_install_from AND ARG_OUTPUT_DIRECTORY STREQUAL _install_from)
    set(_install ON)
    install(TARGETS ${name} LIBRARY DESTINATION lib/nuvo/plugins)
  endif()

  if(NOT ARG_KERNELS)
    return()
  endif()

  # ---- the kernel module for the simulated device ----
  add_library(${name}_kernels MODULE ${ARG_KERNELS})
  foreach(_src IN LISTS ARG_KERNELS)
    if(_src MATCHES "\\.cu$")
      set_source_files_properties(${_src} PROPERTIES LANGUAGE CXX)
    endif()
  endforeach()
  target_compile_options(${name}_kernels PRIVATE -x c++ -O3)
  target_link_libraries(${name}_kernels PRIVATE nuvo::kernel_headers)
  set_target_properties(${name}_kernels PROPERTIES
    PREFIX lib OUTPUT_NAME ${name}.kernels SUFFIX .so
    LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON LINKER_LANGUAGE CXX)
  # Dynamic shared memory, and the plain loop for kernels without block primitives.
  nuvo_sim_module_link_step(${name}_kernels)
  add_dependencies(${name} ${name}_kernels)
  # The names the kernels declare `extern __shared__` become the module's one dynamic
  # shared buffer, defined just before linking (as for the challenge's own modules).
  set(_shared_script ${_NUVO_ALGORITHM_DIR}/dynamic_shared.cmake)
  if(NOT EXISTS ${_shared_script})
    set(_shared_script ${_NUVO_ALGORITHM_DIR}/../kernels/dynamic_shared.cmake)
  endif()
  if(EXISTS ${_shared_script})
    find_program(NUVO_READELF NAMES llvm-readelf-14 llvm-readelf readelf REQUIRED)
    set(_shared ${CMAKE_CURRENT_BINARY_DIR}/${name}_kernels_dynamic_shared)
    set(_triple)
    if(CMAKE_CXX_COMPILER_TARGET)
      set(_triple --target=${CMAKE_CXX_COMPILER_TARGET})
    endif()
    string(REPLACE ";" "|" _compile "${CMAKE_CXX_COMPILER};${_triple};-std=c++20;-fPIC;-c")
    add_custom_command(
      TARGET ${name}_kernels PRE_LINK
      COMMAND ${CMAKE_COMMAND} -DREADELF=${NUVO_READELF} "-DCOMPILE=${_compile}"
              "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:${name}_kernels>,,>" -DOUT=${_shared}
              -P ${_shared_script}
      VERBATIM)
    target_link_options(${name}_kernels PRIVATE ${_shared}.o)
  endif()
  if(_install)
    install(TARGETS ${name}_kernels LIBRARY DESTINATION lib/nuvo/plugins)
  endif()

  # ---- the same kernels as PTX ----
  # PTX modules do not link textually, so several kernel sources become one translation
  # unit that includes them all.
  set(_ptx_sources)
  foreach(_src IN LISTS ARG_KERNELS)
    get_filename_component(_abs ${_src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND _ptx_sources ${_abs})
  endforeach()
  list(LENGTH _ptx_sources _count)
  if(_count EQUAL 1)
    set(_ptx_input ${_ptx_sources})
  else()
    set(_ptx_input ${CMAKE_CURRENT_BINARY_DIR}/${name}_kernels_all.cu)
    set(_text "// Generated by nuvo_add_algorithm: the kernels of ${name} as one unit.\n")
    foreach(_abs IN LISTS _ptx_sources)
      string(APPEND _text "#include \"${_abs}\"\n")
    endforeach()
    file(CONFIGURE OUTPUT ${_ptx_input} CONTENT "${_text}")
  endif()
  set(_ptx ${ARG_OUTPUT_DIRECTORY}/lib${name}.ptx)
  # The kernel module's include folders (its own and those of nuvo::kernel_headers).
  set(_incs "$<TARGET_PROPERTY:${name}_kernels,INCLUDE_DIRECTORIES>")
  set(_inc_flags "$<$<BOOL:${_incs}>:-I$<JOIN:${_incs},$<SEMICOLON>-I>>")
  set(_defs "$<TARGET_PROPERTY:${name}_kernels,COMPILE_DEFINITIONS>")
  set(_def_flags "$<$<BOOL:${_defs}>:-D$<JOIN:${_defs},$<SEMICOLON>-D>>")
  if(_nvcc)
    # -ptx runs only the device front end; compute_80 is the lowest architecture targeted.
    set(_command ${_nvcc} -ptx -arch=compute_80 -std=c++17 ${_inc_flags} ${_def_flags}
                 -MD -MF ${CMAKE_CURRENT_BINARY_DIR}/${name}.ptx.d -o ${_ptx} ${_ptx_input})
    set(_comment "nvcc -ptx: lib${name}.ptx")
  elseif(_ptx_tool)
    get_property(_nvrtc_dir GLOBAL PROPERTY NUVO_NVRTC_LIB_DIR)
    set(_env)
    if(_nvrtc_dir)
      set(_env ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${_nvrtc_dir})
    endif()
    set(_command ${_env} ${_ptx_tool} ${_inc_flags} ${_def_flags}
                 -MF ${CMAKE_CURRENT_BINARY_DIR}/${name}.ptx.d -o ${_ptx} ${_ptx_input})
    set(_comment "NVRTC: lib${name}.ptx")
  else()
    return()
  endif()
  add_custom_command(
    OUTPUT ${_ptx}
    COMMAND ${_command}
    DEPENDS ${_ptx_sources} ${_ptx_input}
    DEPFILE ${CMAKE_CURRENT_BINARY_DIR}/${name}.ptx.d
    COMMENT "${_comment}"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(${name}_ptx ALL DEPENDS ${_ptx})
  if(TARGET nuvo-ptx)
    add_dependencies(${name}_ptx nuvo-ptx)
  endif()
  if(_install)
    install(FILES ${_ptx} DESTINATION lib/nuvo/plugins)
  endif()
endfunction()
