"""Records as they arrive (runs.jsonl), and the tables made from them."""

from __future__ import annotations

import contextlib
import hashlib
import json
import math
import os
from collections.abc import Iterable
from pathlib import Path
from typing import Any, TextIO, cast

import pandas as pd

from nuvo_sweep.grid import canonical_json

RUNS_JSONL = "runs.jsonl"
RUNS_PARQUET = "runs.parquet"
RUNS_CSV = "runs.csv"
SUMMARY_CSV = "summary.csv"
SETTINGS_JSON = "sweep.json"

# One row per run, in this order. The integer columns are nullable (a run that crashed
# has no counters), and the 64-bit ones unsigned so that signatures keep every bit.
COLUMNS: list[tuple[str, str]] = [
    ("algorithm", "string"),
    ("track", "string"),
    ("num_queries", "Int64"),
    ("seed", "string"),
    ("repeat", "Int64"),
    ("hyperparameters", "string"),
    ("outcome", "string"),
    ("solved", "boolean"),
    ("trusted", "boolean"),
    ("error", "string"),
    ("score", "Float64"),
    ("exact", "Float64"),
    ("random", "Float64"),
    ("gap_fraction", "Float64"),
    ("cpu_fuel", "Int64"),
    ("gpu_fuel", "UInt64"),
    ("heap_peak", "UInt64"),
    ("device_memory", "UInt64"),
    ("call_seconds", "Float64"),
    ("runtime_signature", "UInt64"),
    ("gpu_library_signature", "UInt64"),
    ("answer", "string"),
    ("wall_seconds", "Float64"),
    ("exit_status", "Int64"),
    ("worker", "string"),
    ("key", "string"),
    ("instance_key", "string"),
]

SOLVED_OUTCOMES = {"solved"}
# The outcome of a row whose report says it is not trusted (a given challenge module, no
# containment, a broken channel) starts with this: it never counts as solved, is left out
# of the summary's figures and of verification.
UNTRUSTED_PREFIX = "untrusted: "


def _get(d: Any, *path: str) -> Any:
    for p in path:
        if not isinstance(d, dict) or p not in d:
            return None
        d = d[p]
    return d


def _first(d: Any, *paths: tuple[str, ...]) -> Any:
    for p in paths:
        v = _get(d, *p)
        if v is not None:
            return v
    return None


def _object(v: Any) -> dict[str, Any]:
    return v if isinstance(v, dict) else {}


def _number(v: Any) -> float | None:
    if isinstance(v, bool) or not isinstance(v, int | float):
        return None
    f = float(v)
    return f if math.isfinite(f) else None


def _integer(v: Any) -> int | None:
    if isinstance(v, bool):
        return None
    if isinstance(v, int):
        return v
    if isinstance(v, str) and v.isdigit():
        return int(v)
    return None


def gap_fraction(score: float | None, exact: float | None, random: float | None) -> float | None:
    """Where the score lies between the exact answer (0) and the random one (1)."""
    if score is None or exact is None or random is None or random <= exact:
        return None
    return (score - exact) / (random - exact)


def answer_fingerprint(report: dict[str, Any] | None, outcome: str) -> str:
    """What the run answered, as one comparable text.

    A digest of the submitted solution when the report carries one; otherwise what the
    report says about the answer (success, error text, submissions, score).
    """
    result = _object(_get(report, "result"))
    digest = _first(
        result,
        ("solution_sha256",),
        ("solution_digest",),
        ("solution_hash",),
        ("answer",),
    )
    if digest is not None:
        return str(digest)
    parts = {
        "outcome": outcome,
        "ok": result.get("ok"),
        "error": result.get("error"),
        "submissions": result.get("submissions"),
        "score": result.get("score"),
    }
    return "answer:" + hashlib.sha256(canonical_json(parts).encode()).hexdigest()[:16]


def to_row(record: dict[str, Any]) -> dict[str, Any]:
    """One table row from one record; any key the report lacks leaves its cell empty."""
    job = record.get("job") or {}
    report = record.get("report")
    outcome = str(record.get("outcome") or "unknown")
    track = str(job.get("track", ""))
    nq = track.split("=", 1)[1] if "=" in track else None
    result = _object(_get(report, "result"))
    counters = _object(_get(report, "counters"))
    score = _number(_first(result, ("score",), ("average_distance",)))
    exact = _number(_first(report, ("reference", "exact")))
    rand = _number(_first(report, ("reference", "random")))
    gap = _number(
        _first(report, ("result", "score_gap_fraction"), ("result", "gap_fraction"),
               ("gap_fraction",))
    )
    if gap is None:
        gap = gap_fraction(score, exact, rand)
    error = (
        _first(result, ("error",)) or record.get("message") or _get(report, "failure", "message")
    )
    solved = outcome in SOLVED_OUTCOMES or (
        outcome == "returned" and result.get("ok") is True and score is not None
    )
    trusted = _get(report, "trusted") is True
    if isinstance(report, dict) and report.get("trusted") is False:
        outcome = UNTRUSTED_PREFIX + outcome
        solved = False
    solved = solved and trusted
    runtime_signature = _integer(_first(counters, ("__runtime_signature",)))
    if runtime_signature is None:
        runtime_signature = _integer(_first(report, ("printed_signature",)))
    algorithm = _get(job, "algorithm", "label")
    return {
        "algorithm": algorithm,
        "track": track,
        "num_queries": int(nq) if nq and nq.isdigit() else None,
        "seed": job.get("seed"),
        "repeat": job.get("repeat"),
        "hyperparameters": job.get("hyperparameters"),
        "outcome": outcome,
        "solved": solved,
        "trusted": trusted,
        "error": str(error) if error is not None else None,
        "score": score,
        "exact": exact,
        "random": rand,
        "gap_fraction": gap,
        "cpu_fuel": _integer(_first(counters, ("fuel_used",), ("cpu_fuel_used",))),
        # The whole call's GPU fuel where the runner reports it; the counter holds only
        # what was used since the last check.
        "gpu_fuel": _integer(
            _first(report, ("gpu_fuel", "used"), ("counters", "__ombrix_fuel_used"))
        ),
        "heap_peak": _integer(_first(counters, ("__max_memory_usage",))),
        "device_memory": _integer(
            _first(
                counters,
                ("__ombrix_device_memory_used",),
            )
        ),
        "call_seconds": _number(_first(result, ("call_seconds",))),
        "runtime_signature": runtime_signature,
        "gpu_library_signature": _integer(_first(counters, ("__ombrix_runtime_signature",))),
        "answer": answer_fingerprint(report, outcome),
        "wall_seconds": _number(
            _first(report, ("wall_seconds",)) or _get(record, "runner", "runner_wall_seconds")
        ),
        "exit_status": _integer(_get(record, "runner", "exit_status")),
        "worker": _get(record, "runner", "worker"),
        "key": record.get("key"),
        "instance_key": _instance_key(job),
    }


def _instance_key(job: dict[str, Any]) -> str:
    return canonical_json(
        {
            "algorithm": _get(job, "algorithm", "label"),
            "track": job.get("track"),
            "seed": job.get("seed"),
            "hyperparameters": job.get("hyperparameters"),
        }
    )


def frame(records: Iterable[dict[str, Any]]) -> pd.DataFrame:
    rows = [to_row(r) for r in records]
    # Column by column from the Python values: a frame built from the rows would first make
    # floats of integer columns with holes, and lose the low bits of 64-bit signatures.
    df = pd.DataFrame(
        {name: pd.array([r[name] for r in rows], dtype=cast(Any, dtype)) for name, dtype in COLUMNS}
    )
    order = ["algorithm", "num_queries", "track", "seed", "hyperparameters", "repeat"]
    return df.sort_values(order, na_position="last", kind="stable").reset_index(drop=True)


class JsonlWriter:
    """Appends one record per line and makes each line durable before the next."""

    def __init__(self, path: Path) -> None:
        self._path = path
        self._file: TextIO = path.open("a", encoding="utf-8")

    def write(self, record: dict[str, Any]) -> None:
        self._file.write(json.dumps(record, separators=(",", ":")) + "\n")
        self._file.flush()
        os.fsync(self._file.fileno())

    def close(self) -> None:
        self._file.close()

    def __enter__(self) -> JsonlWriter:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


def read_jsonl(path: Path) -> list[dict[str, Any]]:
    """The records of a runs.jsonl; a last line cut short by an interruption is left out."""
    records: list[dict[str, Any]] = []
    if not path.exists():
        return records
    with path.open(encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            if not line.strip():
                continue
            try:
                value = json.loads(line)
            except json.JSONDecodeError as e:
                # Only a line without its newline can be a write that was cut short.
                if not line.endswith("\n"):
                    continue
                raise ValueError(f"{path}:{n}: not a JSON record: {e}") from e
            if isinstance(value, dict):
                records.append(value)
    return records


def repair_tail(path: Path) -> None:
    """Cuts an unfinished last line so that appended records start on their own line."""
    if not path.exists():
        return
    data = path.read_bytes()
    if data and not data.endswith(b"\n"):
        cut = data.rfind(b"\n") + 1
        with path.open("r+b") as f:
            f.truncate(cut)


def _quantile(s: pd.Series, q: float) -> float | None:
    s = s.dropna()
    return float(s.quantile(q)) if len(s) else None


def summary(df: pd.DataFrame) -> pd.DataFrame:
    """Per algorithm and track: how often solved, the gaps, fuel and time percentiles."""
    out: list[dict[str, Any]] = []
    for (alg, track), everything in df.groupby(["algorithm", "track"], sort=False, dropna=False):
        g = everything[everything["trusted"].fillna(False).astype(bool)]
        gaps = g["gap_fraction"].dropna()
        fuel = g["cpu_fuel"].astype("Float64")
        gpu = g["gpu_fuel"].astype("Float64")
        row: dict[str, Any] = {
            "algorithm": alg,
            "track": track,
            "runs": len(everything),
            "untrusted": len(everything) - len(g),
            "solved": int(everything["solved"].fillna(False).sum()),
            "solved_fraction": float(everything["solved"].fillna(False).mean()),
            "failed": int((~everything["solved"].fillna(False)).sum()),
            "outcomes": "; ".join(
                f"{k}: {v}" for k, v in everything["outcome"].value_counts().items()
            ),
            "gap_mean": float(gaps.mean()) if len(gaps) else None,
            "gap_worst": float(gaps.max()) if len(gaps) else None,
        }
        for q in (0.5, 0.9, 1.0):
            tag = "max" if q == 1.0 else f"p{int(q * 100)}"
            row[f"cpu_fuel_{tag}"] = _quantile(fuel, q)
            row[f"gpu_fuel_{tag}"] = _quantile(gpu, q)
            row[f"call_seconds_{tag}"] = _quantile(g["call_seconds"].astype("Float64"), q)
        out.append(row)
    return pd.DataFrame(out)


def write_tables(df: pd.DataFrame, out: Path) -> pd.DataFrame:
    """runs.parquet, runs.csv and summary.csv; each replaced whole, never left half written."""
    tmp = out / (RUNS_PARQUET + ".tmp")
    df.to_parquet(tmp, index=False)
    tmp.replace(out / RUNS_PARQUET)
    _write_csv(df, out / RUNS_CSV)
    s = summary(df)
    _write_csv(s, out / SUMMARY_CSV)
    return s


def _write_csv(df: pd.DataFrame, path: Path) -> None:
    tmp = path.with_name(path.name + ".tmp")
    df.to_csv(tmp, index=False)
    tmp.replace(path)


def load_settings(out: Path) -> dict[str, Any] | None:
    p = out / SETTINGS_JSON
    if not p.exists():
        return None
    value = json.loads(p.read_text())
    return value if isinstance(value, dict) else None


def save_settings(out: Path, settings: dict[str, Any]) -> None:
    tmp = out / (SETTINGS_JSON + ".tmp")
    tmp.write_text(json.dumps(settings, indent=2, sort_keys=True) + "\n")
    tmp.replace(out / SETTINGS_JSON)


def remove_stale(out: Path) -> None:
    for name in (RUNS_PARQUET, RUNS_CSV, SUMMARY_CSV):
        with contextlib.suppress(FileNotFoundError):
            (out / name).unlink()
