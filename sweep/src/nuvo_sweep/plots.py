"""The sweep's plots: gap fraction against CPU fuel and against call time."""

from __future__ import annotations

from pathlib import Path

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt
import pandas as pd

PLOTS = {
    "gap_vs_cpu_fuel.png": ("cpu_fuel", "CPU fuel used"),
    "gap_vs_call_time.png": ("call_seconds", "call time (s)"),
}


def _track_order(df: pd.DataFrame) -> list[str]:
    tracks = df[["track", "num_queries"]].drop_duplicates()
    tracks = tracks.sort_values(["num_queries", "track"], na_position="last")
    return [str(t) for t in tracks["track"]]


def write_plots(df: pd.DataFrame, out: Path) -> list[Path]:
    """One figure per measure, one panel per track, one series per algorithm."""
    written: list[Path] = []
    tracks = _track_order(df) or ["(no runs)"]
    algorithms = sorted(str(a) for a in df["algorithm"].dropna().unique())
    for name, (column, label) in PLOTS.items():
        n = len(tracks)
        fig, axes = plt.subplots(1, n, figsize=(4.5 * n + 1, 4), squeeze=False)
        for ax, track in zip(axes[0], tracks, strict=True):
            part = df[df["track"] == track]
            drawn = 0
            for alg in algorithms:
                a = part[part["algorithm"] == alg][[column, "gap_fraction"]].dropna()
                if a.empty:
                    continue
                ax.scatter(a[column].astype(float), a["gap_fraction"].astype(float),
                           label=alg, s=18, alpha=0.8)
                drawn += 1
            ax.set_title(track)
            ax.set_xlabel(label)
            ax.set_ylabel("gap fraction (0 exact, 1 random)")
            ax.grid(True, alpha=0.3)
            if drawn:
                ax.legend(fontsize="small")
            else:
                ax.text(0.5, 0.5, "no scored runs", ha="center", va="center",
                        transform=ax.transAxes)
        fig.tight_layout()
        path = out / name
        fig.savefig(path, dpi=100)
        plt.close(fig)
        written.append(path)
    return written
