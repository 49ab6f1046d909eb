# CTest labels from one table, tests/labels.txt: which tests the sanitizer and emulated runs
# execute (scripts/sanitize.sh, scripts/cross.sh select with ctest -L / -LE), with the reason
# for every exclusion beside it. A row is
#   <label>[,<label>...] <program> <regex>   # why
# where <program> is a GoogleTest program (a build target whose cases gtest_discover_tests
# adds; <regex> picks its case names, "." all of them) or "-" for tests added with add_test
# (<regex> picks their names). A label starting with "no-" leaves tests out, so its row must
# say why. Discovered cases exist only once their program is built, so their labels are
# given when ctest reads the tree: each folder with labelled tests includes a generated file
# that labels them after the discovered lists are read.
#

function(_nuvo_label_rows out)
  set(table ${PROJECT_SOURCE_DIR}/tests/labels.txt)
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  endif()
  file(STRINGS ${table} lines)
  set(rows)
  foreach(line IN LISTS lines)
    string(FIND "${line}" "#" hash)
    if(hash EQUAL -1)
      set(body "${line}")
      set(why "")
    else()
      string(SUBSTRING "${line}" 0 ${hash} body)
      math(EXPR after "${hash} + 1")
      string(SUBSTRING "${line}" ${after} -1 why)
      string(STRIP "${why}" why)
    endif()
    string(STRIP "${body}" body)
    if(body STREQUAL "")
      continue()
    endif()
    string(REGEX MATCH "^([^ \t]+)[ \t]+([^ \t]+)[ \t]+([^ \t]+)$" ok "${body}")
    if(NOT ok)
      message(FATAL_ERROR "tests/labels.txt: not <labels> <program> <regex>: ${line}")
    endif()
    set(labels ${CMAKE_MATCH_1})
    set(program ${CMAKE_MATCH_2})
    set(regex ${CMAKE_MATCH_3})
    if(labels MATCHES "(^|,)no-" AND why STREQUAL "")
      message(FATAL_ERROR "tests/labels.txt: a row that leaves tests out says why: ${line}")
    endif()
    # Rows travel as one list item each, fields split by a tab (a regex may hold '|').
    list(APPEND rows "${labels}\t${program}\t${regex}")
  endforeach()
  set(${out} "${rows}" PARENT_SCOPE)
endfunction()

# CTest script text that adds `labels` (comma-separated) to the tests named in the list
# variable `names_var` that match `regex`. Labels accumulate in _nuvo_labels_<test>, since
# set_tests_properties replaces the whole list.
function(_nuvo_label_text out names_var regex labels)
  string(REPLACE "," ";" labels "${labels}")
  string(REPLACE "\\" "\\\\" regex_q "${regex}")
  string(REPLACE "\"" "\\\"" regex_q "${regex_q}")
  set(${out} "foreach(_t IN LISTS ${names_var})
  if(_t MATCHES \"${regex_q}\")
    list(APPEND \"_nuvo_labels_\${_t}\" ${labels})
    set_tests_properties(\"\${_t}\" PROPERTIES LABELS \"\${_nuvo_labels_\${_t}}\")
  endif()
endforeach()
" PARENT_SCOPE)
endfunction()

# Labels the tests of `dir` and its subfolders: discovered cases through an include file of
# the folder itself (read after the discovered lists), tests added with add_test through
# statements collected in the list variable `plain_out`.
function(_nuvo_label_directory dir rows plain_out)
  set(plain_text ${${plain_out}})
  get_property(plain DIRECTORY ${dir} PROPERTY TESTS)
  get_property(includes DIRECTORY ${dir} PROPERTY TEST_INCLUDE_FILES)
  set(programs)
  foreach(inc IN LISTS includes)
    if(inc MATCHES "/([^/]+)\\[[0-9]+\\]_include\\.cmake$")
      list(APPEND programs ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(text "")
  foreach(row IN LISTS rows)
    string(REPLACE "\t" ";" row "${row}")
    list(GET row 0 labels)
    list(GET row 1 program)
    list(GET row 2 regex)
    if(program STREQUAL "-")
      foreach(t IN LISTS plain)
        if(t MATCHES "${regex}")
          string(REPLACE "," ";" l "${labels}")
          string(APPEND plain_text "list(APPEND [==[_nuvo_labels_${t}]==] ${l})\n"
            "set_tests_properties([==[${t}]==] PROPERTIES LABELS \"\${_nuvo_labels_${t}}\")\n")
        endif()
      endforeach()
    elseif(program IN_LIST programs)
      _nuvo_label_text(piece ${program}_TESTS "${regex}" "${labels}")
      string(APPEND text "${piece}")
    endif()
  endforeach()
  if(NOT text STREQUAL "")
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    string(MAKE_C_IDENTIFIER "top/${rel}" id)
    set(file ${PROJECT_BINARY_DIR}/test-labels/${id}.cmake)
    file(CONFIGURE OUTPUT ${file} CONTENT "@text@" @ONLY)
    set_property(DIRECTORY ${dir} APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  endif()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _nuvo_label_directory(${sub} "${rows}" plain_text)
  endforeach()
  set(${plain_out} "${plain_text}" PARENT_SCOPE)
endfunction()

# A folder's include files are read before its own add_test lines, and ctest reads the
# folders in the order they were added: the tests added with add_test are labelled from an
# empty folder added last, once ctest knows them all.
function(_nuvo_label_last_folder out)
  set(src ${PROJECT_BINARY_DIR}/test-labels/last-src)
  file(WRITE ${src}/CMakeLists.txt "# Labels the tests added with add_test (cmake/NuvoTestLabels.cmake).\n")
  add_subdirectory(${src} ${PROJECT_BINARY_DIR}/test-labels/last)
  set(${out} ${src} PARENT_SCOPE)
endfunction()

function(_nuvo_label_all last)
  _nuvo_label_rows(rows)
  set(plain_text "")
  _nuvo_label_directory(${PROJECT_SOURCE_DIR} "${rows}" plain_text)
  set(file ${PROJECT_BINARY_DIR}/test-labels/plain.cmake)
  file(CONFIGURE OUTPUT ${file} CONTENT "@plain_text@" @ONLY)
  set_property(DIRECTORY ${last} APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# Called at the end of the top-level CMakeLists.txt; the labels are given once the whole tree
# is read (some tests are added by deferred calls).
macro(nuvo_apply_test_labels)
  _nuvo_label_last_folder(_nuvo_last)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _nuvo_label_all ${_nuvo_last})
endmacro()
