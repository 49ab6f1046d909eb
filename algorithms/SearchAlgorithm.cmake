# nuvo_search_algorithm(NAME SOURCES ... KERNELS ...): one in-tree algorithm as a plug-in
# lib<NAME>.so and its simulated-device kernel module lib<NAME>.kernels.so, both in
# ${CMAKE_BINARY_DIR}/plugins. The sources are metered plug-in code bound to the boundary.
# Also makes <NAME>_with_challenge_kernels.so: the algorithm's kernels beside the
# challenge's (generation, evaluation and the fuel check), the module the tests hand the
# runner so that one module serves the instance and the algorithm.
find_package(nlohmann_json 3.10 REQUIRED)  # the tests read the runner's JSON report
set(NUVO_PLUGINS_DIR ${CMAKE_BINARY_DIR}/plugins)
# What nuvo_add_plugin (nuvo-binary/CMakeLists.txt) reads from its own folder's scope.
set(NUVO_EXPORT_MAP ${CMAKE_SOURCE_DIR}/nuvo-binary/src/entry_point/exports.map)
set(NUVO_OMBRIX_COUNTER_SOURCE ${CMAKE_SOURCE_DIR}/ombrix/src/rtsigfuel.cpp)
set(NUVO_OMBRIX_COUNTERS __ombrix_fuel_used __ombrix_runtime_signature
    __ombrix_device_memory_used __ombrix_host_memory_used)
function(nuvo_search_algorithm name)
  cmake_parse_arguments(A "" "" "SOURCES;KERNELS" ${ARGN})
  nuvo_add_plugin(${name} ${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE nuvo_challenge_vector_search)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/..)
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${NUVO_PLUGINS_DIR})

  nuvo_sim_module(${name}_kernels ${A_KERNELS})
  set_target_properties(${name}_kernels PROPERTIES OUTPUT_NAME lib${name}.kernels SUFFIX .so
                        LIBRARY_OUTPUT_DIRECTORY ${NUVO_PLUGINS_DIR})
  target_compile_options(${name}_kernels PRIVATE -ffp-contract=off)

  set(_challenge ${CMAKE_SOURCE_DIR}/kernels/vector_search/vector_search.cu)
  nuvo_sim_module(${name}_with_challenge_kernels ${A_KERNELS} ${_challenge})
  target_link_libraries(${name}_with_challenge_kernels PRIVATE nuvo_vector_search_kernel_names)
  target_compile_options(${name}_with_challenge_kernels PRIVATE -ffp-contract=off)
  add_dependencies(${name} ${name}_kernels)
endfunction()

# nuvo_search_algorithm_test(NAME SOURCES...): a test program for algorithm NAME that runs
# the runner on its plug-in and on its kernels composed with the challenge's.
function(nuvo_search_algorithm_test name)
  add_executable(${name}_tests ${ARGN}
                 ${CMAKE_SOURCE_DIR}/algorithms/search_common/testing/plugin_help.cpp)
  target_include_directories(${name}_tests PRIVATE ${CMAKE_SOURCE_DIR}/algorithms/search_common/testing)
  target_link_libraries(${name}_tests PRIVATE GTest::gtest_main nlohmann_json::nlohmann_json
                        ${CMAKE_DL_LIBS})
  add_dependencies(${name}_tests nuvo-run ${name} ${name}_with_challenge_kernels)
  target_compile_definitions(${name}_tests PRIVATE
    NUVO_RUN_EXE="$<TARGET_FILE:nuvo-run>"
    NUVO_TEST_PLUGIN="$<TARGET_FILE:${name}>"
    NUVO_TEST_MODULE="$<TARGET_FILE:${name}_with_challenge_kernels>")
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60)
endfunction()
