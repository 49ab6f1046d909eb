"""The sweep's grid: which runs make it up and how each is named."""

from __future__ import annotations

import hashlib
import itertools
import json
import re
from dataclasses import asdict, dataclass, field
from pathlib import Path
from typing import Any

SEED_RE = re.compile(r"^[0-9a-fA-F]{64}$")
TRACK_RE = re.compile(r"^num_queries=([1-9][0-9]*)$")


class GridError(ValueError):
    """A grid option that cannot be turned into runs."""


@dataclass(frozen=True)
class Algorithm:
    """An algorithm of the grid: a name the runner resolves, or a plug-in file."""

    label: str
    name: str | None = None
    plugin: str | None = None

    def runner_args(self, runner_knows_algorithm: bool, search: list[Path]) -> list[str]:
        if self.plugin is not None:
            return ["--plugin", self.plugin]
        assert self.name is not None
        if runner_knows_algorithm:
            return ["--algorithm", self.name]
        # A runner without --algorithm still runs a named algorithm from its file.
        for folder in search:
            candidate = folder / f"lib{self.name}.so"
            if candidate.is_file():
                return ["--plugin", str(candidate)]
        raise GridError(
            f"algorithm '{self.name}': this runner has no --algorithm option and no "
            f"lib{self.name}.so is in {', '.join(str(s) for s in search) or 'any plug-in folder'}"
        )


def plugin_label(path: str) -> str:
    stem = Path(path).name
    stem = stem.removesuffix(".so")
    return stem.removeprefix("lib")


def parse_track(text: str) -> str:
    if not TRACK_RE.match(text):
        raise GridError(f"--track: expected num_queries=N with N >= 1, got '{text}'")
    return text


def parse_seed(text: str) -> str:
    if not SEED_RE.match(text):
        raise GridError(f"--seed: expected 64 hexadecimal digits, got '{text}'")
    return text.lower()


def derived_seeds(base: str, count: int) -> list[str]:
    """Seeds that depend only on the base text and the index, so a sweep can be repeated."""
    if count < 0:
        raise GridError("--seeds: must not be negative")
    return [hashlib.sha256(f"{base}/{i}".encode()).hexdigest() for i in range(count)]


def parse_hyperparameters(text: str) -> str:
    """The canonical JSON text of one hyperparameters value (`JSON` or `@FILE`)."""
    source = "--hyperparameters"
    if text.startswith("@"):
        path = Path(text[1:])
        source = f"--hyperparameters {text}"
        try:
            text = path.read_text()
        except OSError as e:
            raise GridError(f"{source}: cannot read the file: {e.strerror}") from e
    try:
        value = json.loads(text)
    except json.JSONDecodeError as e:
        raise GridError(f"{source}: not JSON: {e}") from e
    if not isinstance(value, dict):
        raise GridError(f"{source}: expected a JSON object, got {type(value).__name__}")
    return canonical_json(value)


def canonical_json(value: Any) -> str:
    return json.dumps(value, sort_keys=True, separators=(",", ":"))


@dataclass(frozen=True)
class Budget:
    """Limits that apply to every run of a sweep."""

    fuel: int | None = None
    gpu_fuel: int | None = None
    memory_limit: str | None = None
    timeout: float | None = None
    device: str = "sim"
    # Further runner options, for every run (for example --module PATH).
    runner_args: tuple[str, ...] = ()


@dataclass(frozen=True)
class Job:
    """One run: everything the runner is told, plus the repeat index."""

    algorithm: Algorithm
    track: str
    seed: str
    hyperparameters: str | None
    repeat: int
    budget: Budget = field(default_factory=Budget)

    def key(self) -> str:
        """Names the run among all runs of a sweep (the resume key)."""
        return canonical_json(
            {
                "algorithm": self.algorithm.label,
                "track": self.track,
                "seed": self.seed,
                "hyperparameters": self.hyperparameters,
                "repeat": self.repeat,
            }
        )

    def instance_key(self) -> str:
        """Names the run up to its repeat: runs with one instance key must agree."""
        return canonical_json(
            {
                "algorithm": self.algorithm.label,
                "track": self.track,
                "seed": self.seed,
                "hyperparameters": self.hyperparameters,
            }
        )

    def to_dict(self) -> dict[str, Any]:
        return asdict(self)

    @staticmethod
    def from_dict(d: dict[str, Any]) -> Job:
        return Job(
            algorithm=Algorithm(**d["algorithm"]),
            track=d["track"],
            seed=d["seed"],
            hyperparameters=d.get("hyperparameters"),
            repeat=int(d["repeat"]),
            budget=_budget(d.get("budget", {})),
        )


def _budget(d: dict[str, Any]) -> Budget:
    d = dict(d)
    d["runner_args"] = tuple(d.get("runner_args", ()))
    return Budget(**d)


def build_grid(
    algorithms: list[Algorithm],
    tracks: list[str],
    seeds: list[str],
    hyperparameters: list[str | None],
    repeats: int,
    budget: Budget,
) -> list[Job]:
    """Every combination, repeats innermost so a group's runs are submitted together."""
    if not algorithms:
        raise GridError("no algorithm: give --algorithm NAME or --plugin PATH")
    if not seeds:
        raise GridError("no seed: give --seeds N or --seed HEX")
    if repeats < 1:
        raise GridError("--repeats: must be at least 1")
    labels = [a.label for a in algorithms]
    if len(set(labels)) != len(labels):
        raise GridError(f"two algorithms share a name: {labels}")
    jobs = [
        Job(a, t, s, h, r, budget)
        for a, t, s, h in itertools.product(
            algorithms, dict.fromkeys(tracks), dict.fromkeys(seeds), dict.fromkeys(hyperparameters)
        )
        for r in range(repeats)
    ]
    return jobs
