"""Sweeps of nuvo-run over a grid of runs on a Dask cluster."""
