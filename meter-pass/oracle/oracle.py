#!/usr/bin/env python3
"""Differential test of the metering forms.

Each program of the corpus is compiled at every optimisation level in every form -- the
direct form with a charge in every priced block (no charges moved: the reference), the
direct form and the registers form -- and run with a budget it cannot exhaust, then with
the budget it used (it must survive with nothing left), one less and a few smaller ones
(it must run out). At each level every form must print the same program output, fuel,
signature and heap counters, and run out at the same commit with the same signature line.
Every build's program output must also equal the unmetered build's.

In a program marked as threaded only the budgets at and one below its total are compared
(which thread runs out first under a smaller budget is the scheduler's choice); under the
smaller ones each build must still end once: status 87 and one whole signature line.

The corpus: csmith programs by seed (--csmith), programs of generate.py by seed
(--generated) and source files (--source). A failure prints the program, level, form,
budget and both outputs, and keeps the program in the work folder.
"""
import argparse
import concurrent.futures
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
UNLIMITED = 1 << 62
SIGNATURE = re.compile(r"\nRuntime signature: [0-9]+\n")
FIGURES = re.compile(r"\n@oracle status=(\d+) fuel=(-?\d+) left=(-?\d+) ")
PEAK = re.compile(r"peak=\d+")
FORMS = {
    "reference": ["-mllvm", "-nuvo-meter-form=direct", "-mllvm", "-nuvo-meter-no-merge"],
    "direct": ["-mllvm", "-nuvo-meter-form=direct"],
    "registers": ["-mllvm", "-nuvo-meter-form=registers"],
}


class Failure(Exception):
    pass


class Skipped(Exception):
    pass


def ran_out(run):
    """Status 87 and one whole signature line, which ends the output."""
    status, out = run
    lines = SIGNATURE.findall(out)
    return status == 87 and len(lines) == 1 and out.endswith(lines[0]) and "\n@oracle " not in out


def seeds(text):
    """'1,4,10-12' -> [1, 4, 10, 11, 12]"""
    out = []
    for part in filter(None, text.split(",")):
        lo, _, hi = part.partition("-")
        out.extend(range(int(lo), int(hi or lo) + 1))
    return out


class Oracle:
    def __init__(self, args):
        self.a = args
        self.emulator = shlex.split(args.emulator) if args.emulator else []
        self.target = shlex.split(args.target_flags)
        self.work = Path(args.work)
        self.work.mkdir(parents=True, exist_ok=True)
        self.harness = self.work / "harness.o"
        self.compile(args.cc, HERE / "harness.c", self.harness, ["-O2"])

    def compile(self, compiler, source, output, flags):
        cmd = [compiler, *self.target, *flags, "-w", "-c", str(source), "-o", str(output)]
        done = subprocess.run(cmd, capture_output=True, text=True)
        if done.returncode != 0:
            raise Failure(f"compile failed: {shlex.join(cmd)}\n{done.stderr[-3000:]}")

    def build(self, source, level, form):
        cxx = source.suffix in (".cpp", ".cc", ".cxx")
        flags = [f"-O{level}", "-Dmain=oracle_program_main", f"-I{self.a.csmith_include}"]
        if form is not None:
            plugin = self.a.plugin
            flags += [f"-fplugin={plugin}", f"-fpass-plugin={plugin}",
                      "-mllvm", f"-nuvo-meter-seed={self.a.seed}",
                      "-mllvm", f"-inline-threshold={self.a.inline_threshold}",
                      *shlex.split(self.a.meter_flags), *FORMS[form]]
            if cxx:
                flags += ["-fsized-deallocation", "-include", self.a.prelude]
        if cxx:
            flags.insert(0, "-std=c++20")
        stem = f"{source.stem}.O{level}.{form or 'plain'}"
        obj = self.work / f"{stem}.o"
        exe = self.work / stem
        self.compile(self.a.cxx if cxx else self.a.cc, source, obj, flags)
        cmd = [self.a.cxx, *self.target, str(obj), str(self.harness), self.a.runtime,
               "-pthread", "-o", str(exe)]
        done = subprocess.run(cmd, capture_output=True, text=True)
        if done.returncode != 0:
            raise Failure(f"link failed: {shlex.join(cmd)}\n{done.stderr[-3000:]}")
        obj.unlink()
        return exe

    def run(self, exe, budget, threaded=False, timeout=None):
        timeout = timeout or self.a.timeout
        try:
            done = subprocess.run([*self.emulator, str(exe), str(budget)], capture_output=True,
                                  timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"{exe.name} {budget}: no end after {timeout} s")
        out = done.stdout.decode(errors="replace")
        if threaded:  # the peak depends on how the threads' allocations overlap
            out = PEAK.sub("peak=(threads)", out)
        return done.returncode, out

    def check(self, source):
        """All levels of one program; returns a line of figures."""
        threaded = "/* oracle: threads */" in source.read_text(errors="replace")
        plain_exe = self.build(source, 0, None)
        try:
            status, plain_out = self.run(plain_exe, UNLIMITED, threaded,
                                         self.a.skip_slower_than)
        except Failure:
            if not self.a.skip_slower_than:
                raise
            raise Skipped(f"{source.name}: the unmetered build runs longer than "
                          f"{self.a.skip_slower_than} s")
        if status != 0:
            raise Failure(f"{source.name}: the unmetered build ends with {status}\n{plain_out}")
        program_out = plain_out[:plain_out.rfind("\n@oracle ")]
        summary = []
        for level in self.a.levels:
            exes = {form: self.build(source, level, form) for form in FORMS}
            outs = {form: self.run(exe, UNLIMITED, threaded) for form, exe in exes.items()}
            ref_status, ref_out = outs["reference"]
            m = FIGURES.search(ref_out)
            if ref_status != 0 or m is None:
                raise Failure(f"{source.name} -O{level} reference: status {ref_status}\n{ref_out}")
            if ref_out[:m.start()] != program_out:
                raise Failure(f"{source.name} -O{level} reference: program output differs from "
                              f"the unmetered build's\n--- unmetered\n{program_out}\n--- metered\n"
                              f"{ref_out}")
            for form, got in outs.items():
                if got != outs["reference"]:
                    raise Failure(self.differs(source, level, form, UNLIMITED, outs["reference"],
                                               got))
            fuel = int(m.group(2))
            summary.append(f"O{level} fuel={fuel}")
            # The total, which must be spent exactly, and smaller budgets, which must run
            # out (a program the optimiser reduced to calls and returns may cost nothing).
            smaller = [fuel - 1, fuel * 3 // 4, fuel // 2, fuel // 7, 1]
            for budget in dict.fromkeys([fuel] + [b for b in smaller if 1 <= b < fuel]):
                runs = {form: self.run(exe, budget, threaded) for form, exe in exes.items()}
                ref = runs["reference"]
                if budget == fuel:
                    want = FIGURES.search(ref[1])
                    if ref[0] != 0 or want is None or want.group(3) != "0":
                        raise Failure(f"{source.name} -O{level}: budget {budget} (the total) "
                                      f"must be spent exactly\n{ref[1]}")
                elif not ran_out(ref):
                    raise Failure(f"{source.name} -O{level}: budget {budget} must run out "
                                  f"(status 87, one signature line)\nstatus {ref[0]}\n{ref[1]}")
                exact = not threaded or budget >= fuel - 1
                for form, got in runs.items():
                    if exact and got != ref:
                        raise Failure(self.differs(source, level, form, budget, ref, got))
                    if not exact and not ran_out(got):
                        raise Failure(f"{source.name} -O{level} {form}: budget {budget} must "
                                      f"end once\nstatus {got[0]}\n{got[1]}")
            for exe in exes.values():
                exe.unlink()
        plain_exe.unlink()
        return f"{source.name}: " + ", ".join(summary)

    @staticmethod
    def differs(source, level, form, budget, want, got):
        return (f"{source.name} -O{level}: the {form} form differs from the reference at budget "
                f"{budget}\n--- reference (status {want[0]})\n{want[1][-2000:]}\n--- {form} "
                f"(status {got[0]})\n{got[1][-2000:]}")


def corpus(args, work):
    sources = [Path(s).resolve() for s in args.source]
    for seed in seeds(args.generated):
        out = subprocess.run([sys.executable, str(HERE / "generate.py"), str(seed), str(work)],
                             check=True, capture_output=True, text=True).stdout.strip()
        sources.append(Path(out))
    for seed in seeds(args.csmith):
        path = work / f"csmith_{seed}.c"
        subprocess.run([args.csmith_program, "--seed", str(seed), *shlex.split(args.csmith_flags),
                        "-o", str(path)], check=True, capture_output=True, cwd=work)
        sources.append(path)
    return sources


def main():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--cc", default="clang-14")
    p.add_argument("--cxx", default="clang++-14")
    p.add_argument("--plugin", required=True, help="nuvo_meter_pass.so")
    p.add_argument("--runtime", required=True, help="libnuvo_metering_runtime.a")
    p.add_argument("--prelude", required=True, help="nuvo_metered_prelude.h")
    p.add_argument("--seed", default="nuvo-0", help="the build seed")
    p.add_argument("--inline-threshold", default="1000")
    p.add_argument("--meter-flags", default="", help="further flags of metered code (-march)")
    p.add_argument("--target-flags", default="", help="flags of every compile and link")
    p.add_argument("--emulator", default="", help="command that runs a target program")
    p.add_argument("--levels", default="0,1,2,3", type=lambda s: [int(x) for x in s.split(",")])
    p.add_argument("--csmith", default="", help="csmith seeds, e.g. 1-20,31")
    p.add_argument("--csmith-program", default="csmith")
    p.add_argument("--csmith-flags", default="")
    p.add_argument("--csmith-include", default="/usr/include/csmith")
    p.add_argument("--generated", default="", help="seeds of generate.py's programs")
    p.add_argument("--source", action="append", default=[], help="a program of its own")
    p.add_argument("--timeout", type=float, default=300,
                   help="seconds after which one run counts as hanging")
    p.add_argument("--skip-slower-than", type=float, default=0,
                   help="corpus selection for long jobs: leave out programs whose unmetered "
                   "build runs longer than this many seconds (default: none left out)")
    p.add_argument("-j", "--jobs", type=int, default=1)
    p.add_argument("--work", help="work folder (default: a temporary one, removed when all pass)")
    p.add_argument("--keep-going", action="store_true", help="check every program, report all")
    args = p.parse_args()
    temporary = args.work is None
    if temporary:
        args.work = tempfile.mkdtemp(prefix="nuvo-oracle-")
    work = Path(args.work)
    oracle = Oracle(args)
    sources = corpus(args, work)
    if not sources:
        sys.exit("oracle: empty corpus")
    failures = skipped = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        pending = {pool.submit(oracle.check, s): s for s in sources}
        for done in concurrent.futures.as_completed(pending):
            if done.cancelled():
                continue
            try:
                print(done.result(), flush=True)
            except Skipped as e:
                skipped += 1
                print(f"skipped {e}", flush=True)
            except Failure as e:
                failures += 1
                print(f"FAIL {e}", flush=True)
                if not args.keep_going:
                    for f in pending:
                        f.cancel()
    print(f"oracle: {len(sources)} programs, levels {args.levels}, {skipped} left out, "
          f"{failures} failing"
          + (f" (kept in {work})" if failures else ""))
    if temporary and not failures:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
