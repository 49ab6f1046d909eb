from __future__ import annotations

import json
from pathlib import Path
from typing import Any

import pandas as pd
import pytest

from nuvo_sweep import results
from nuvo_sweep.grid import Algorithm, Budget, Job
from nuvo_sweep.verify import verify

BIG = (1 << 64) - 3  # a signature that a float64 or an int64 column would damage


def record(seed: str = "a" * 64, repeat: int = 0, report=None, outcome="solved", alg="alg",
           track="num_queries=10", message=None) -> dict[str, Any]:
    job = Job(Algorithm(alg, name=alg), track, seed, None, repeat, Budget())
    return {"key": job.key(), "job": job.to_dict(), "outcome": outcome, "message": message,
            "runner": {"exit_status": 0, "worker": "0"}, "report": report}


def full_report(fuel=1000, sig=BIG, score=12.5, gpu_fuel=7, outcome="solved") -> dict[str, Any]:
    return {
        "outcome": outcome,
        "reference": {"exact": 10.0, "random": 20.0},
        "result": {"ok": True, "score": score, "call_seconds": 0.25, "submissions": 1},
        "counters": {"fuel_used": fuel, "__runtime_signature": sig, "__ombrix_fuel_used": gpu_fuel,
                     "__ombrix_runtime_signature": 5, "__max_memory_usage": 64,
                     "__ombrix_device_memory_used": 1 << 20},
        "wall_seconds": 0.5,
        "trusted": True,
    }


def test_full_report_fills_every_issue_column():
    row = results.to_row(record(report=full_report()))
    assert row["outcome"] == "solved" and row["solved"] is True
    assert row["score"] == 12.5 and row["exact"] == 10.0 and row["random"] == 20.0
    assert row["gap_fraction"] == pytest.approx(0.25)
    assert row["cpu_fuel"] == 1000 and row["gpu_fuel"] == 7
    assert row["heap_peak"] == 64 and row["device_memory"] == 1 << 20
    assert row["call_seconds"] == 0.25
    assert row["runtime_signature"] == BIG and row["gpu_library_signature"] == 5
    assert row["num_queries"] == 10 and row["repeat"] == 0 and row["algorithm"] == "alg"


@pytest.mark.parametrize(("trusted", "outcome", "solved"),
                         [(True, "solved", True), (False, "untrusted: solved", False),
                          (None, "solved", False)])
def test_an_untrusted_report_never_passes_as_trusted(trusted, outcome, solved):
    rep = full_report()
    if trusted is None:
        del rep["trusted"]
    else:
        rep["trusted"] = trusted
    row = results.to_row(record(report=rep))
    assert row["outcome"] == outcome and row["solved"] is solved
    assert row["trusted"] is (trusted is True)
    # The summary's figures come from trusted rows only; the others are counted apart.
    s = results.summary(results.frame([record(report=rep), record(report=full_report(), repeat=1)]))
    assert s.iloc[0]["untrusted"] == (0 if trusted else 1)
    assert s.iloc[0]["gap_mean"] == pytest.approx(0.25)
    # Repeats including a run its report calls untrusted are not compared.
    v = verify(results.frame([record(report=rep), record(report=full_report(), repeat=1)]))
    assert v.compared == (0 if trusted is False else 1)


def test_gap_fraction_from_the_report_wins():
    rep = full_report()
    rep["result"]["score_gap_fraction"] = 0.75
    assert results.to_row(record(report=rep))["gap_fraction"] == 0.75


def test_whole_call_gpu_fuel_wins_over_the_counter():
    rep = full_report(gpu_fuel=7)
    rep["gpu_fuel"] = {"used": 900, "budget": None, "over_budget": False}
    assert results.to_row(record(report=rep))["gpu_fuel"] == 900


@pytest.mark.parametrize(
    "report",
    [None, {}, {"outcome": "crashed"}, {"result": "not an object"}, {"counters": None},
     {"reference": {"exact": "x"}, "result": {"score": True}}],
)
def test_reports_lacking_keys_still_make_rows(report):
    df = results.frame([record(report=report, outcome="crashed")])
    assert len(df) == 1
    row = df.iloc[0]
    assert row["outcome"] == "crashed" and not row["solved"]
    assert pd.isna(row["score"]) and pd.isna(row["cpu_fuel"]) and pd.isna(row["gap_fraction"])


def test_returned_error_is_not_solved_and_keeps_its_text():
    rep = {"outcome": "returned", "result": {"ok": False, "error": "no longer compatible"}}
    row = results.to_row(record(report=rep, outcome="returned"))
    assert row["solved"] is False and row["error"] == "no longer compatible"


@pytest.mark.parametrize(("score", "gap"), [(10.0, 0.0), (20.0, 1.0), (25.0, 1.5), (None, None)])
def test_gap_fraction_scale(score, gap):
    assert results.gap_fraction(score, 10.0, 20.0) == gap


def test_gap_fraction_undefined_when_references_coincide():
    assert results.gap_fraction(5.0, 5.0, 5.0) is None


def test_tables_keep_64_bit_signatures_and_empty_cells(tmp_path: Path):
    recs = [record(report=full_report()), record(seed="b" * 64, report=None, outcome="crashed")]
    df = results.frame(recs)
    results.write_tables(df, tmp_path)
    back = pd.read_parquet(tmp_path / results.RUNS_PARQUET)
    assert int(back["runtime_signature"].dropna().iloc[0]) == BIG
    assert back["runtime_signature"].isna().sum() == 1
    csv = pd.read_csv(tmp_path / results.RUNS_CSV, dtype={"runtime_signature": "string"})
    assert str(BIG) in set(csv["runtime_signature"].dropna())
    assert list(csv.columns) == [c for c, _ in results.COLUMNS]


def test_summary_per_algorithm_and_track():
    recs = [record(seed=s * 64, report=full_report(fuel=f, score=sc))
            for s, f, sc in [("a", 100, 11.0), ("b", 300, 15.0), ("c", 200, 19.0)]]
    recs.append(record(seed="d" * 64, report=None, outcome="timed out"))
    recs.append(record(seed="a" * 64, report=full_report(), track="num_queries=20"))
    s = results.summary(results.frame(recs)).set_index("track")
    row = s.loc["num_queries=10"]
    assert row["runs"] == 4 and row["solved"] == 3 and row["failed"] == 1
    assert row["solved_fraction"] == pytest.approx(0.75)
    assert row["gap_mean"] == pytest.approx(0.5) and row["gap_worst"] == pytest.approx(0.9)
    assert row["cpu_fuel_p50"] == 200 and row["cpu_fuel_max"] == 300
    assert "timed out: 1" in row["outcomes"]
    assert s.loc["num_queries=20"]["runs"] == 1


def test_jsonl_keeps_what_was_written_and_drops_a_cut_last_line(tmp_path: Path):
    p = tmp_path / "runs.jsonl"
    with results.JsonlWriter(p) as w:
        w.write({"key": "1"})
        w.write({"key": "2"})
    with p.open("a") as f:
        f.write('{"key": "3", "cut')
    assert [r["key"] for r in results.read_jsonl(p)] == ["1", "2"]
    results.repair_tail(p)
    with results.JsonlWriter(p) as w:
        w.write({"key": "4"})
    assert [r["key"] for r in results.read_jsonl(p)] == ["1", "2", "4"]


def test_jsonl_refuses_a_damaged_line_in_the_middle(tmp_path: Path):
    p = tmp_path / "runs.jsonl"
    p.write_text('{"key": "1"}\nnot json\n{"key": "2"}\n')
    with pytest.raises(ValueError, match=":2:"):
        results.read_jsonl(p)


def test_verification_flags_each_differing_measure():
    base = full_report()
    cases = {
        "cpu_fuel": full_report(fuel=1001),
        "runtime_signature": full_report(sig=BIG - 1),
        "gpu_fuel": full_report(gpu_fuel=8),
        "answer": full_report(score=13.0),
    }
    for column, other in cases.items():
        df = results.frame([record(repeat=0, report=base), record(repeat=1, report=other)])
        v = verify(df)
        assert not v.ok, column
        assert column in v.mismatches[0].columns
        text = v.render()
        assert "VERIFICATION FAILED" in text and column in text


def test_verification_accepts_agreeing_repeats_and_sets_aside_timeouts():
    df = results.frame([
        record(repeat=0, report=full_report()), record(repeat=1, report=full_report()),
        record(seed="b" * 64, repeat=0, report=full_report()),
        record(seed="b" * 64, repeat=1, report=None, outcome="timed out"),
    ])
    v = verify(df)
    assert v.ok and v.compared == 1 and len(v.uncomparable) == 1
    assert "all repeats agree" in v.render()


def test_verification_of_crashes_compares_what_exists():
    # Two crashes with no counters agree; a crash beside a solved run does not.
    same = results.frame([record(repeat=r, report=None, outcome="crashed") for r in (0, 1)])
    assert verify(same).ok
    mixed = results.frame([record(repeat=0, report=None, outcome="crashed"),
                           record(repeat=1, report=full_report())])
    assert not verify(mixed).ok


def test_settings_round_trip(tmp_path: Path):
    results.save_settings(tmp_path, {"budget": {"fuel": 1}})
    assert results.load_settings(tmp_path) == {"budget": {"fuel": 1}}
    assert json.loads((tmp_path / results.SETTINGS_JSON).read_text())["budget"]["fuel"] == 1
