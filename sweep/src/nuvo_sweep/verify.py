"""Reproducibility: runs of one instance must agree on what the metering measured."""

from __future__ import annotations

from dataclasses import dataclass, field

import pandas as pd

# What a repeat must reproduce exactly.
COMPARED = ["runtime_signature", "cpu_fuel", "gpu_fuel", "answer"]
# Outcomes that depend on the wall clock or on the machine, not on the run: a group with one
# of these is reported as not comparable rather than as a mismatch.
UNCOMPARABLE = {"timed out", "runner failure", "lost"}

SIDE_BY_SIDE = ["repeat", "outcome", *COMPARED, "worker"]


@dataclass
class Mismatch:
    instance_key: str
    columns: list[str]
    runs: pd.DataFrame


@dataclass
class Verification:
    groups: int = 0
    compared: int = 0
    mismatches: list[Mismatch] = field(default_factory=list)
    uncomparable: list[str] = field(default_factory=list)

    @property
    def ok(self) -> bool:
        return not self.mismatches

    def render(self) -> str:
        lines: list[str] = []
        if self.mismatches:
            bar = "!" * 78
            lines += [bar, f"VERIFICATION FAILED: {len(self.mismatches)} of {self.compared} "
                           "repeated instances differ between runs", bar]
            for m in self.mismatches:
                lines.append(f"{m.instance_key}")
                lines.append(f"  differs in: {', '.join(m.columns)}")
                table = m.runs[[c for c in SIDE_BY_SIDE if c in m.runs]].to_string(index=False)
                lines += ["  " + t for t in table.splitlines()]
            lines.append(bar)
        else:
            lines.append(
                f"verification: {self.compared} repeated instances, all repeats agree on "
                f"{', '.join(COMPARED)}"
            )
        if self.uncomparable:
            lines.append(
                f"not compared ({len(self.uncomparable)}): a repeat timed out, failed in the "
                "runner, was lost or is untrusted"
            )
        return "\n".join(lines)


def _differs(values: pd.Series) -> bool:
    # Two empty cells agree; an empty cell and a value do not.
    seen = {None if pd.isna(v) else v for v in values}
    return len(seen) > 1


def verify(df: pd.DataFrame) -> Verification:
    """Compares every group of runs that differ only by repeat."""
    v = Verification()
    for key, g in df.groupby("instance_key", sort=False):
        v.groups += 1
        if len(g) < 2:
            continue
        untrusted = g["outcome"].astype("string").str.startswith("untrusted: ").fillna(False)
        if g["outcome"].isin(UNCOMPARABLE).any() or untrusted.any():
            v.uncomparable.append(str(key))
            continue
        v.compared += 1
        columns = [c for c in ["outcome", *COMPARED] if _differs(g[c])]
        if columns:
            v.mismatches.append(Mismatch(str(key), columns, g.sort_values("repeat")))
    return v
