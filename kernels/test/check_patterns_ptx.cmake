# Compiles the pattern kernels to PTX (nvcc when NVCC is set, else nuvo-ptx, which uses NVRTC),
# checks that every kernel is an entry with its C name and, when PTXAS is set, assembles it.
#   cmake -DSOURCE=patterns.cu -DINCLUDE=<kernels/include> -DOUTPUT=<file.ptx>
#         [-DNVCC=<nvcc>] [-DPTX_TOOL=<nuvo-ptx> -DNVRTC_DIR=<its library path>]
#         [-DPTXAS=<ptxas>] -P check_patterns_ptx.cmake
set(arch compute_80)
if(NVCC)
  execute_process(COMMAND ${NVCC} -ptx -arch=${arch} -std=c++17 -I${INCLUDE} -o ${OUTPUT} ${SOURCE}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  set(how "nvcc")
else()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${NVRTC_DIR}"
                          ${PTX_TOOL} -I ${INCLUDE} -o ${OUTPUT} ${SOURCE}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  set(how "NVRTC")
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${how} could not compile ${SOURCE} (${rc}):\n${err}")
endif()
file(READ ${OUTPUT} ptx)
file(STRINGS ${SOURCE} registered REGEX "^NUVO_KERNEL\\(")
set(count 0)
foreach(line IN LISTS registered)
  string(REGEX REPLACE "^NUVO_KERNEL\\(([A-Za-z0-9_]+)\\).*" "\\1" k "${line}")
  if(NOT ptx MATCHES "\\.entry ${k}\\(")
    message(FATAL_ERROR "kernel ${k} is not an entry of the PTX ${how} made")
  endif()
  math(EXPR count "${count} + 1")
endforeach()
if(count LESS 5)
  message(FATAL_ERROR "only ${count} kernels registered in ${SOURCE}")
endif()
# The tiled product's tiles are shared memory and its barriers are bar.sync on a GPU.
if(NOT ptx MATCHES "\\.shared" OR NOT ptx MATCHES "bar\\.sync" OR NOT ptx MATCHES "shfl\\.sync")
  message(FATAL_ERROR "the PTX lacks shared memory, barriers or shuffles")
endif()
if(PTXAS)
  execute_process(COMMAND ${PTXAS} -arch=sm_80 ${OUTPUT} -o ${OUTPUT}.cubin
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ptxas rejected the PTX (${rc}):\n${err}")
  endif()
  set(how "${how}, assembled by ptxas")
endif()
message(STATUS "${count} kernels compiled to PTX (${how})")
