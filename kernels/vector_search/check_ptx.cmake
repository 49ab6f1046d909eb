# Compiles SOURCE with NVCC_COMMAND (words joined by '|') into OUTPUT and checks the
# kernels' entries.
string(REPLACE "|" ";" NVCC_COMMAND "${NVCC_COMMAND}")
execute_process(COMMAND ${NVCC_COMMAND} -o ${OUTPUT} ${SOURCE} RESULT_VARIABLE rc
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nvcc failed (${rc}):\n${err}")
endif()
file(READ ${OUTPUT} ptx)
foreach(k generate_clusters generate_vectors evaluate_total_distance finalize_kernel)
  if(NOT ptx MATCHES "\\.entry ${k}\\(")
    message(FATAL_ERROR "kernel ${k} is not an entry of the PTX")
  endif()
endforeach()
if(NOT ptx MATCHES "0xFFFFFFFFFFFFFFFF; /\\* nuvo-gpu-fuel-budget \\*/")
  message(FATAL_ERROR "the fuel budget immediate is missing from the PTX")
endif()
message(STATUS "PTX has the four kernels and the fuel budget immediate")
