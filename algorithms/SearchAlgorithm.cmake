# nuvo_search_algorithm(NAME SOURCES ... KERNELS ...): one in-tree search algorithm, built by
# nuvo_add_algorithm into ${NUVO_PLUGIN_DIR} (lib<NAME>.so, lib<NAME>.kernels.so and, where
# it can be made, lib<NAME>.ptx), with the shared search helpers and the seeded hasher.
find_package(nlohmann_json 3.10 REQUIRED)  # the tests read the runner's JSON report
function(nuvo_search_algorithm name)
  cmake_parse_arguments(A "" "" "SOURCES;KERNELS" ${ARGN})
  nuvo_add_algorithm(${name} SOURCES ${A_SOURCES} ${PROJECT_SOURCE_DIR}/algorithms/seeded_hasher.cpp
                     KERNELS ${A_KERNELS} OUTPUT_DIRECTORY ${NUVO_PLUGIN_DIR})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/algorithms)
  # The kernels' shared helpers (search_common/search_kernels.h); the PTX build takes the
  # kernel module's include folders, so this one line serves both.
  target_include_directories(${name}_kernels PRIVATE ${PROJECT_SOURCE_DIR}/algorithms)
  # The exact distances must round like the challenge's evaluation, which is built so.
  target_compile_options(${name}_kernels PRIVATE -ffp-contract=off)
endfunction()

# nuvo_search_algorithm_test(NAME SOURCES...): a test program for algorithm NAME that runs
# the runner on it (--algorithm NAME).
function(nuvo_search_algorithm_test name)
  add_executable(${name}_tests ${ARGN})
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/algorithms/search_common/testing)
  target_link_libraries(${name}_tests PRIVATE GTest::gtest_main nlohmann_json::nlohmann_json
                        ${CMAKE_DL_LIBS})
  add_dependencies(${name}_tests nuvo-run ${name})
  target_compile_definitions(${name}_tests PRIVATE
    NUVO_RUN_EXE="$<TARGET_FILE:nuvo-run>"
    NUVO_TEST_ALGORITHM="${name}")
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60)
endfunction()
