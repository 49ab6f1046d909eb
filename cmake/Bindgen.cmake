# ombrix_function_list(<lib> <list file> <count>): generates
#   ${PROJECT_BINARY_DIR}/generated/ombrix_lists/<lib>/functions.inc
# from the library's function list and defines the INTERFACE target ombrix_<lib>_list,
# which puts the generated folder on the include path (#include "ombrix_lists/<lib>/functions.inc").
function(ombrix_function_list lib list count)
  string(TOUPPER ${lib} macro)
  set(outdir ${PROJECT_BINARY_DIR}/generated/ombrix_lists/${lib})
  set(out ${outdir}/functions.inc)
  file(MAKE_DIRECTORY ${outdir})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/bindgen.py ${list} ${out}
            --macro ${macro} --expect ${count}
    DEPENDS ${list} ${PROJECT_SOURCE_DIR}/tools/bindgen.py
    COMMENT "Generating the ${lib} function list"
    VERBATIM)
  add_custom_target(ombrix_${lib}_list_gen DEPENDS ${out})
  add_library(ombrix_${lib}_list INTERFACE)
  add_dependencies(ombrix_${lib}_list ombrix_${lib}_list_gen)
  target_include_directories(ombrix_${lib}_list INTERFACE $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/generated>)
endfunction()
