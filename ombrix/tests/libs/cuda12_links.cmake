# Run as a test fixture (cmake -P), so that the link folder reflects the CUDA 12.6 files
# present when the tests run, not when the tree was configured: a wheel unpacked after
# configuring is used, and one removed since leaves no dangling link behind.
#   -DLINKS=<folder> -DPAIRS=<target>|<link name>;...
file(REMOVE_RECURSE ${LINKS})
file(MAKE_DIRECTORY ${LINKS})
foreach(_pair IN LISTS PAIRS)
  string(REPLACE "|" ";" _pair "${_pair}")
  list(GET _pair 0 _target)
  list(GET _pair 1 _link)
  if(EXISTS ${_target})
    file(CREATE_LINK ${_target} ${LINKS}/${_link} SYMBOLIC)
  endif()
endforeach()
