# gtest_discover_tests lists a program's cases by running it, and gives up after
# DISCOVERY_TIMEOUT seconds (5 by default), failing the build. Under qemu-user, a sanitizer
# or a loaded two-core machine a listing can take longer than that without anything being
# wrong, so every call that names no limit of its own gets a generous one: it only bounds a
# hang.
set(NUVO_GTEST_DISCOVERY_TIMEOUT 120 CACHE STRING
    "Seconds a GoogleTest program may take to list its cases")
function(gtest_discover_tests)
  # Every argument forwarded as it came, lists (an ENVIRONMENT of several variables) too.
  set(call "_gtest_discover_tests(")
  set(limit TRUE)
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE 0 ${last})
    string(APPEND call " [==[${ARGV${i}}]==]")
    if(ARGV${i} STREQUAL "DISCOVERY_TIMEOUT")
      set(limit FALSE)
    endif()
  endforeach()
  if(limit)
    string(APPEND call " DISCOVERY_TIMEOUT ${NUVO_GTEST_DISCOVERY_TIMEOUT}")
  endif()
  cmake_language(EVAL CODE "${call})")
endfunction()
