# Sourced by the build scripts (with $here the checkout): the CMake arguments that make a new
# build tree compile through ccache (scripts/ccache-launch.sh), in ccache_args, and those of
# the debug information, in debug_args. NUVO_CCACHE=0,
# or no ccache on the machine, builds without it.
ccache_args=()
if [[ ${NUVO_CCACHE:-1} != 0 ]] && command -v ccache >/dev/null; then
  ccache_args=(-DCMAKE_C_COMPILER_LAUNCHER="$here/scripts/ccache-launch.sh"
               -DCMAKE_CXX_COMPILER_LAUNCHER="$here/scripts/ccache-launch.sh")
fi
# NUVO_LINE_TABLES=1 (CI): debug information as line tables only, which is all a stack trace
# or a sanitizer report needs and compiles faster than full -g; optimisation is unchanged.
debug_args=()
if [[ ${NUVO_LINE_TABLES:-0} == 1 ]]; then
  debug_args=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG"
              -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG")
fi
