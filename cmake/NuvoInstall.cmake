# cmake --install: a relocatable package under <prefix>.
#
#   bin/nuvo-run                         the host runner (finds everything below itself)
#   include/                             the author headers (nuvo/, ombrix/, nuvo_challenges/)
#   lib/libnuvo_*.a, lib/libombrix.a     the boundary, metering runtime, challenge, GPU layer
#   lib/nuvo/nuvo_meter_pass.so          the metering pass plugin (for clang 14)
#   lib/nuvo/exports.map                 the plug-in's export list
#   lib/nuvo/simdev/                     the simulated device's stand-in libraries
#   lib/nuvo/kernels/                    the challenge's kernels (simulated module, PTX)
#   lib/nuvo/plugins/                    the in-tree algorithms (lib<name>.so and kernels)
#   lib/cmake/nuvo/                      find_package(nuvo CONFIG) and nuvo_add_algorithm
#
# No installed file names a build or source path: the package config finds the prefix from
# its own location, and the targets' paths are relative to it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(NUVO_INSTALL_CMAKEDIR lib/cmake/nuvo)
set(NUVO_INSTALL_LIBDIR lib/nuvo)

# ---- targets ----
set(_nuvo_export_targets nuvo_contract nuvo_boundary nuvo_algorithm_kit nuvo_metering_runtime
    ombrix ombrix_lists nuvo_challenge_vector_search nuvo_challenge_vector_search_plain
    nuvo_kernel_headers nuvo_vector_search_kernel_names)
# One interface target per NVIDIA library's function list.
get_target_property(_nuvo_lists ombrix_lists INTERFACE_LINK_LIBRARIES)
foreach(t IN LISTS _nuvo_lists)
  if(TARGET ${t})
    list(APPEND _nuvo_export_targets ${t})
  endif()
endforeach()
set_target_properties(nuvo_boundary PROPERTIES EXPORT_NAME boundary)
set_target_properties(nuvo_metering_runtime PROPERTIES EXPORT_NAME metering_runtime)
set_target_properties(nuvo_challenge_vector_search PROPERTIES EXPORT_NAME challenge_vector_search)
set_target_properties(nuvo_challenge_vector_search_plain PROPERTIES
                      EXPORT_NAME challenge_vector_search_plain)
set_target_properties(nuvo_vector_search_kernel_names PROPERTIES
                      EXPORT_NAME vector_search_kernel_names)
install(TARGETS ${_nuvo_export_targets} EXPORT nuvoTargets
        ARCHIVE DESTINATION lib
        INCLUDES DESTINATION include)
install(EXPORT nuvoTargets NAMESPACE nuvo:: DESTINATION ${NUVO_INSTALL_CMAKEDIR})

# ---- headers ----
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/nuvo DESTINATION include)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/kernels/include/nuvo DESTINATION include)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/kernels/vector_search/include/nuvo DESTINATION include)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/ombrix/src/ DESTINATION include/ombrix
        FILES_MATCHING PATTERN "*.hpp" PATTERN "*.h" PATTERN "*.inc")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/nuvo-challenges/src/ DESTINATION include/nuvo_challenges
        FILES_MATCHING PATTERN "*.hpp")
install(DIRECTORY ${PROJECT_BINARY_DIR}/generated/ombrix_lists DESTINATION include)
install(FILES ${PROJECT_SOURCE_DIR}/nuvo-binary/src/metering/metering.h
              ${PROJECT_SOURCE_DIR}/nuvo-binary/src/metering/accounting.h
        DESTINATION include/nuvo/metering)
install(FILES ${NUVO_METER_PRELUDE} DESTINATION include)

# ---- the pass plugin, the export list, the package's CMake files ----
if(TARGET nuvo_meter_pass)
  install(TARGETS nuvo_meter_pass LIBRARY DESTINATION ${NUVO_INSTALL_LIBDIR})
else()
  install(FILES ${NUVO_METER_PASS} DESTINATION ${NUVO_INSTALL_LIBDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/nuvo-binary/src/entry_point/exports.map DESTINATION ${NUVO_INSTALL_LIBDIR})
string(REGEX MATCH "^[0-9]+" NUVO_CLANG_MAJOR ${CMAKE_CXX_COMPILER_VERSION})
math(EXPR NUVO_CLANG_NEXT "${NUVO_CLANG_MAJOR} + 1")
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/nuvoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/nuvoConfig.cmake
  INSTALL_DESTINATION ${NUVO_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/nuvoConfigVersion.cmake
  VERSION 0.1.0 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/nuvoConfig.cmake
              ${PROJECT_BINARY_DIR}/package/nuvoConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/NuvoAlgorithm.cmake
              ${PROJECT_SOURCE_DIR}/cmake/NuvoSimModule.cmake
              ${PROJECT_SOURCE_DIR}/cmake/sim_module_prelink.cmake
              ${PROJECT_SOURCE_DIR}/cmake/check_exports.py
        DESTINATION ${NUVO_INSTALL_CMAKEDIR})

# ---- what the runner runs ----
set(_nuvo_simdev_targets simdev_control simdev_driver simdev_cublas simdev_cublaslt
    simdev_curand simdev_runtime)
foreach(t IN LISTS _nuvo_simdev_targets)
  if(TARGET ${t})
    install(TARGETS ${t} LIBRARY DESTINATION ${NUVO_INSTALL_LIBDIR}/simdev)
  endif()
endforeach()
# The challenge's module and the trusted finalize object the runner links in front of an
# algorithm's kernels.
foreach(t nuvo_vector_search_kernels nuvo_vector_search_finalize)
  if(TARGET ${t})
    install(TARGETS ${t} LIBRARY DESTINATION ${NUVO_INSTALL_LIBDIR}/kernels)
  endif()
endforeach()
foreach(p NUVO_VECTOR_SEARCH_PTX NUVO_VECTOR_SEARCH_FINALIZE_PTX)
  get_property(_nuvo_ptx GLOBAL PROPERTY ${p})
  if(_nuvo_ptx)
    install(FILES ${_nuvo_ptx} DESTINATION ${NUVO_INSTALL_LIBDIR}/kernels)
  endif()
endforeach()
install(TARGETS nuvo-run RUNTIME DESTINATION bin)
if(TARGET nuvo-ptx)
  install(TARGETS nuvo-ptx RUNTIME DESTINATION bin)
endif()
# The in-tree algorithms (nuvo_add_algorithm ... OUTPUT_DIRECTORY ${NUVO_PLUGIN_DIR}) are
# installed by nuvo_add_algorithm itself, into lib/nuvo/plugins.
