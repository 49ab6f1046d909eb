#!/usr/bin/env python3
"""Checks a plug-in's dynamic interface: exactly the eleven exports, each a defined
GLOBAL symbol with DEFAULT visibility and no version, and self-binding (-Bsymbolic)."""
import subprocess
import sys

EXPECTED = {
    "entry_point": "FUNC", "help": "FUNC",
    "__fuel_remaining": "OBJECT", "__runtime_signature": "OBJECT",
    "__curr_memory_usage": "OBJECT", "__max_memory_usage": "OBJECT",
    "__total_memory_usage": "OBJECT", "__ombrix_fuel_used": "OBJECT",
    "__ombrix_runtime_signature": "OBJECT", "__ombrix_device_memory_used": "OBJECT",
    "__ombrix_host_memory_used": "OBJECT",
}


def main(path, quiet=False):
    out = subprocess.run(["readelf", "-W", "--dyn-syms", path], check=True,
                         capture_output=True, text=True).stdout
    defined = {}
    for line in out.splitlines():
        f = line.split()
        if len(f) < 8 or not f[0].rstrip(":").isdigit() or f[6] == "UND":
            continue
        # Local section symbols (the aarch64 GNU linker lists .init and .data) are no exports.
        if f[3] == "SECTION" and f[4] == "LOCAL":
            continue
        defined[f[7]] = (f[3], f[4], f[5])
    errors = []
    unversioned = {name.split("@")[0]: name for name in defined}
    for name, kind in EXPECTED.items():
        if name not in unversioned:
            errors.append(f"missing export {name}")
            continue
        full = unversioned[name]
        if "@" in full:
            errors.append(f"{full}: carries a version")
        typ, bind, vis = defined[full]
        if (typ, bind, vis) != (kind, "GLOBAL", "DEFAULT"):
            errors.append(f"{name}: {typ} {bind} {vis}, expected {kind} GLOBAL DEFAULT")
    for name in defined:
        if name.split("@")[0] not in EXPECTED:
            errors.append(f"unexpected export {name}")
    dyn = subprocess.run(["readelf", "-W", "-d", path], check=True,
                         capture_output=True, text=True).stdout
    if "SYMBOLIC" not in dyn:
        errors.append("not linked self-binding (no DT_SYMBOLIC / DF_SYMBOLIC)")
    if "VERDEF" in dyn:
        errors.append("defines symbol versions")
    for e in errors:
        print(e, file=sys.stderr)
    if errors or not quiet:
        print(f"{path}: {len(defined)} exports" + (" OK" if not errors else " FAILED"))
    return 1 if errors else 0


if __name__ == "__main__":
    args = sys.argv[1:]
    quiet = "--quiet" in args
    args = [a for a in args if a != "--quiet"]
    if len(args) != 1:
        sys.exit("usage: check_exports.py [--quiet] PLUGIN.so")
    sys.exit(main(args[0], quiet))
