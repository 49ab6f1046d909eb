# A kernel that uses what the simulated device does not provide fails to compile, and the
# error names the feature; the supported forms next to them compile.
#   cmake -DCOMPILE=<compiler|flags...> -DINCLUDE=<kernels/include> -DWORK=<dir> -P ...
string(REPLACE "|" ";" compile "${COMPILE}")
# name | a declaration before the kernel (- for none) | body of `extern "C" __global__ void
# k(int* o)`; "~" stands for ";" and "<>" for "[]" (list syntax)
set(refused
    "__shfl|-|*o = __shfl(*o, 0)"
    "__ballot|-|*o = __ballot(*o)"
    "__any|-|*o = __any(*o)"
    "__trap|-|__trap()"
    "__nanosleep|-|__nanosleep(100)"
    "clock64|-|*o = (int)clock64()"
    "tex1Dfetch|-|*o = tex1Dfetch(*o, 0)"
    "__managed__|__managed__ int g|*o = g")
set(accepted
    "__syncthreads|-|__syncthreads()"
    "__shfl_sync|-|*o = __shfl_sync(0xffffffffu, *o, 0)"
    "__ballot_sync|-|*o = (int)__ballot_sync(0xffffffffu, *o)"
    "__activemask|-|*o = (int)__activemask()"
    "extern __shared__|-|extern __shared__ int s__<>~ *s__ = 1~ *o = *s__")
file(MAKE_DIRECTORY ${WORK})
set(i 0)
foreach(case IN LISTS refused accepted)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 global)
  list(GET parts 2 body)
  string(REPLACE "~" ";" body "${body}")
  string(REPLACE "<>" "[]" body "${body}")
  if(global STREQUAL "-")
    set(global "")
  else()
    string(APPEND global ";")
  endif()
  set(src ${WORK}/case${i}.cu)
  file(WRITE ${src} "#include \"nuvo/kernel.h\"\n${global}\n"
                    "extern \"C\" __global__ void k(int* o) { ${body}; }\nNUVO_KERNEL(k)\n")
  execute_process(COMMAND ${compile} -fsyntax-only -x c++ -I${INCLUDE} ${src}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  list(FIND refused "${case}" is_refused)
  if(is_refused GREATER -1)
    if(rc EQUAL 0)
      message(FATAL_ERROR "a kernel using ${name} compiled for the simulated device")
    endif()
    string(FIND "${err}" "${name} is not supported on the simulated device" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the error for ${name} does not name it:\n${err}")
    endif()
  elseif(NOT rc EQUAL 0)
    message(FATAL_ERROR "a kernel using ${name} does not compile:\n${err}")
  endif()
  math(EXPR i "${i} + 1")
endforeach()
message(STATUS "${i} cases checked")
