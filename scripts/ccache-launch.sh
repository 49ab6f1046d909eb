#!/usr/bin/env bash
# The compiler launcher of every build tree the scripts configure: runs the compile through
# ccache, with the cache in the checkout's ignored .cache/ccache (or $NUVO_CCACHE_DIR), so a
# fresh clone starts cold and a rerun is warm.
#
# A compiler plugin shapes the object as much as the compiler does: metered code is compiled
# with -fpass-plugin=<the metering pass>, and a changed pass must never hand out objects
# compiled by the old one. ccache hashes only the path of -fpass-plugin (and the size and time
# of -fplugin), so every plugin the command loads is added to the files it hashes by content.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CCACHE_DIR=${NUVO_CCACHE_DIR:-$here/.cache/ccache}
# Dependencies from the compiler's own -MD output: no second preprocessor run on a miss.
export CCACHE_DEPEND=true
# Precompiled headers (the algorithms') are cacheable only with these.
export CCACHE_SLOPPINESS=pch_defines,time_macros
extra=${CCACHE_EXTRAFILES:-}
for arg in "$@"; do
  case $arg in
    -fpass-plugin=*) plugin=${arg#-fpass-plugin=} ;;
    -fplugin=*) plugin=${arg#-fplugin=} ;;
    *) continue ;;
  esac
  extra=${extra:+$extra:}$plugin
done
if [[ -n $extra ]]; then export CCACHE_EXTRAFILES=$extra; fi
exec ccache "$@"
