# nuvo_search_algorithm(NAME SOURCES ... KERNELS ...): one in-tree search algorithm, built by
# nuvo_add_algorithm into ${NUVO_PLUGIN_DIR} (lib<NAME>.so, lib<NAME>.kernels.so and, where
# it can be made, lib<NAME>.ptx), with the shared search helpers and the seeded hasher.
# Also makes <NAME>_with_challenge_kernels.so: the algorithm's kernels beside the
# challenge's (generation, evaluation and the fuel check), a module the tests and the
# benchmark hand the runner so that one module serves the instance and the algorithm.
find_package(nlohmann_json 3.10 REQUIRED)  # the tests read the runner's JSON report
function(nuvo_search_algorithm name)
  cmake_parse_arguments(A "" "" "SOURCES;KERNELS" ${ARGN})
  nuvo_add_algorithm(${name} SOURCES ${A_SOURCES} ${CMAKE_SOURCE_DIR}/algorithms/seeded_hasher.cpp
                     KERNELS ${A_KERNELS} OUTPUT_DIRECTORY ${NUVO_PLUGIN_DIR})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/algorithms)
  # The exact distances must round like the challenge's evaluation, which is built so.
  target_compile_options(${name}_kernels PRIVATE -ffp-contract=off)

  set(_challenge ${CMAKE_SOURCE_DIR}/kernels/vector_search/vector_search.cu)
  nuvo_sim_module(${name}_with_challenge_kernels ${A_KERNELS} ${_challenge})
  target_link_libraries(${name}_with_challenge_kernels PRIVATE nuvo_vector_search_kernel_names)
  target_compile_options(${name}_with_challenge_kernels PRIVATE -ffp-contract=off)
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
