from __future__ import annotations

import json
from pathlib import Path
from typing import Any

import pytest

from nuvo_sweep.grid import (
    Algorithm,
    Budget,
    GridError,
    Job,
    build_grid,
    derived_seeds,
    parse_hyperparameters,
    parse_seed,
    parse_track,
    plugin_label,
)


def test_derived_seeds_are_deterministic_distinct_and_runner_shaped():
    a = derived_seeds("base", 5)
    assert a == derived_seeds("base", 5)
    assert a[:3] == derived_seeds("base", 3)
    assert len(set(a)) == 5
    assert a != derived_seeds("other", 5)
    for s in a:
        assert parse_seed(s) == s


@pytest.mark.parametrize("text", ["num_queries=1", "num_queries=20", "num_queries=100000"])
def test_tracks_accepted(text):
    assert parse_track(text) == text


@pytest.mark.parametrize(
    "text", ["", "num_queries=0", "num_queries=-3", "num_queries=", "queries=10", "num_queries=1x"]
)
def test_tracks_refused(text):
    with pytest.raises(GridError, match="--track"):
        parse_track(text)


@pytest.mark.parametrize("text", ["", "ab", "g" * 64, "0" * 63, "0" * 65])
def test_seeds_refused(text):
    with pytest.raises(GridError, match="--seed"):
        parse_seed(text)


def test_seed_upper_case_is_normalised():
    assert parse_seed("AB" * 32) == "ab" * 32


def test_hyperparameters_inline_and_from_file_are_canonical(tmp_path: Path):
    f = tmp_path / "h.json"
    f.write_text('{ "b": 2,\n "a": [1, 2] }')
    assert parse_hyperparameters('{"b":2,"a":[1,2]}') == '{"a":[1,2],"b":2}'
    assert parse_hyperparameters(f"@{f}") == '{"a":[1,2],"b":2}'


@pytest.mark.parametrize(
    ("text", "why"),
    [("[1]", "JSON object"), ("3", "JSON object"), ("{", "not JSON"), ("@/no/such/file", "read")],
)
def test_hyperparameters_refused(text, why):
    with pytest.raises(GridError, match=why):
        parse_hyperparameters(text)


def test_grid_is_every_combination_with_unique_keys():
    algs = [Algorithm("a", name="a"), Algorithm("b", plugin="/x/libb.so")]
    jobs = build_grid(algs, ["num_queries=10", "num_queries=20"], derived_seeds("s", 3),
                      [None, '{"k":1}'], 2, Budget(fuel=5))
    assert len(jobs) == 2 * 2 * 3 * 2 * 2
    assert len({j.key() for j in jobs}) == len(jobs)
    assert len({j.instance_key() for j in jobs}) == len(jobs) // 2
    # Repeats of one instance are neighbours, so they run close together in time.
    assert jobs[0].instance_key() == jobs[1].instance_key()
    assert {j.repeat for j in jobs} == {0, 1}


def test_grid_drops_duplicate_axis_values():
    jobs = build_grid([Algorithm("a", name="a")], ["num_queries=10"] * 2, ["0" * 64] * 3,
                      [None], 1, Budget())
    assert len(jobs) == 1


@pytest.mark.parametrize(
    ("kwargs", "why"),
    [
        ({"algorithms": []}, "no algorithm"),
        ({"seeds": []}, "no seed"),
        ({"repeats": 0}, "--repeats"),
        ({"algorithms": [Algorithm("a", name="a"), Algorithm("a", plugin="/liba.so")]}, "share"),
    ],
)
def test_grid_refused(kwargs, why):
    base: dict[str, Any] = {"algorithms": [Algorithm("a", name="a")], "tracks": ["num_queries=10"],
            "seeds": ["0" * 64], "hyperparameters": [None], "repeats": 1, "budget": Budget()}
    base.update(kwargs)
    with pytest.raises(GridError, match=why):
        build_grid(**base)


def test_job_round_trips_through_plain_data():
    j = Job(Algorithm("x", plugin="/p/libx.so"), "num_queries=10", "1" * 64, '{"a":1}', 3,
            Budget(fuel=10, gpu_fuel=20, memory_limit="1G", timeout=2.5, device="gpu",
                   runner_args=("--module", "/m.so")))
    assert Job.from_dict(json.loads(json.dumps(j.to_dict()))) == j


@pytest.mark.parametrize(
    ("path", "label"),
    [("/a/libexhaustive_search.so", "exhaustive_search"), ("crash.so", "crash"), ("lib", "")],
)
def test_plugin_labels(path, label):
    assert plugin_label(path) == label


def test_named_algorithm_resolution(tmp_path: Path):
    a = Algorithm("exhaustive_search", name="exhaustive_search")
    assert a.runner_args(True, []) == ["--algorithm", "exhaustive_search"]
    with pytest.raises(GridError, match=r"libexhaustive_search\.so"):
        a.runner_args(False, [tmp_path])
    (tmp_path / "libexhaustive_search.so").write_bytes(b"")
    assert a.runner_args(False, [tmp_path / "none", tmp_path]) == [
        "--plugin", str(tmp_path / "libexhaustive_search.so")]
    assert Algorithm("p", plugin="/q.so").runner_args(True, []) == ["--plugin", "/q.so"]
