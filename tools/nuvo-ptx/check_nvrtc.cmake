# Runs nuvo-ptx (TOOL) with NVRTC from NVRTC_DIR on SOURCE and checks the PTX's entry and
# the depfile.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${NVRTC_DIR}
          ${TOOL} -I ${INCLUDE} -D NUVO_PTX_CHECK=1 -MF ${OUTPUT}.d -o ${OUTPUT} ${SOURCE}
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nuvo-ptx failed (${rc}):\n${err}")
endif()
file(READ ${OUTPUT} ptx)
if(NOT ptx MATCHES "\\.entry nearest_exact\\(")
  message(FATAL_ERROR "nearest_exact is not an entry of the PTX")
endif()
file(READ ${OUTPUT}.d dep)
if(NOT dep MATCHES "nuvo/kernel.h")
  message(FATAL_ERROR "the depfile does not list nuvo/kernel.h:\n${dep}")
endif()
# A source that does not compile is refused with the compiler's log.
file(WRITE ${OUTPUT}.bad.cu "extern \"C\" __global__ void broken( { }\n")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${NVRTC_DIR} ${TOOL} -o ${OUTPUT}.bad.ptx ${OUTPUT}.bad.cu
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "error")
  message(FATAL_ERROR "a broken source was not refused with the log (${rc}): ${err}")
endif()
message(STATUS "NVRTC made PTX with the kernel entry")
