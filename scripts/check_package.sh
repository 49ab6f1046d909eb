#!/usr/bin/env bash
# The package as an algorithm author meets it: installs the build into a temporary prefix,
# moves the prefix (it must be relocatable), builds examples/algorithm-template out of the
# tree against it with find_package(nuvo), runs the installed nuvo-run on the template's
# plug-in and checks that it scores exactly the exact reference. Needs a built tree
# (scripts/build.sh); NUVO_BUILD_DIR names another one.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${NUVO_BUILD_DIR:-$here/build}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "check_package: $*" >&2; exit 1; }
source "$here/scripts/ccache-env.sh"

cmake --install "$build" --prefix "$tmp/staging" > "$tmp/install.log"
mv "$tmp/staging" "$tmp/prefix"
prefix=$tmp/prefix
# Relocatable: no installed CMake or header file names the tree it came from.
if grep -rIl -e "$here" -e "$tmp/staging" "$prefix/lib/cmake" "$prefix/include"; then
  fail "the files above name the build or source tree"
fi

cmake -S "$here/examples/algorithm-template" -B "$tmp/template" -G Ninja \
  -DCMAKE_CXX_COMPILER="${CXX:-clang++-14}" -DCMAKE_PREFIX_PATH="$prefix" "${ccache_args[@]}" \
  > "$tmp/configure.log" \
  || { cat "$tmp/configure.log"; fail "the template does not configure against the package"; }
cmake --build "$tmp/template" > "$tmp/build.log" \
  || { cat "$tmp/build.log"; fail "the template does not build against the package"; }
for f in libnearest_exact.so libnearest_exact.kernels.so; do
  [[ -f "$tmp/template/$f" ]] || fail "the template's build made no $f"
done

# The installed runner, with nothing of the build tree on the library path.
(cd "$tmp" && env -u LD_LIBRARY_PATH "$prefix/bin/nuvo-run" \
   --plugin "$tmp/template/libnearest_exact.so" --json > "$tmp/template.json" 2> "$tmp/run.log") \
  || { cat "$tmp/run.log" "$tmp/template.json"; fail "the installed runner failed on the template"; }
(cd "$tmp" && env -u LD_LIBRARY_PATH "$prefix/bin/nuvo-run" \
   --algorithm vector_maximize --json > "$tmp/installed.json" 2>> "$tmp/run.log") || true

python3 - "$tmp/template.json" "$tmp/installed.json" "$prefix" <<'PY'
import json, os, sys
template = json.load(open(sys.argv[1]))
installed = json.load(open(sys.argv[2]))
prefix = os.path.realpath(sys.argv[3])
errors = []
if template.get("outcome") != "solved":
    errors.append(f"template outcome {template.get('outcome')!r}, expected 'solved'")
score = template.get("result", {}).get("score")
exact = template.get("reference", {}).get("exact")
if score is None or exact is None or score != exact:
    errors.append(f"template score {score} is not the exact reference {exact}")
job = template.get("job", {})
for key, value in job.items():
    if isinstance(value, str) and value.startswith("/") and key != "plugin" \
            and not os.path.realpath(value).startswith(prefix) and ("module" in key or "finalize" in key):
        errors.append(f"the runner took {key} from outside the prefix: {value}")
plugin = os.path.realpath(installed.get("job", {}).get("plugin", ""))
if not plugin.startswith(prefix + "/lib/nuvo/plugins/"):
    errors.append(f"--algorithm vector_maximize found {plugin!r}, not the installed plug-in")
if installed.get("result", {}).get("error") != "This algorithm is no longer compatible.":
    errors.append(f"the installed vector_maximize answered {installed.get('result')!r}")
for e in errors:
    print("check_package:", e, file=sys.stderr)
if errors:
    sys.exit(1)
print(f"check_package: the template, built against the installed package, scores {score} "
      f"(exact reference {exact})")
PY
