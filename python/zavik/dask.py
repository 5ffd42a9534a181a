"""Evaluation over Dask arrays: the model's evaluation mapped over the
chunks, the model travelling to the workers by value (it pickles as its
coefficients). Runs on a distributed cluster as it is.

Each chunk runs on the threads it is given: threads=N, else ZAVIK_THREADS,
else, inside a distributed worker, one thread per task (the worker's own
threads already run chunks side by side), else the CPUs the process may
use."""

import os

import dask.array as da
import numpy as np


def _threads(threads):
    if threads is not None:
        return threads
    if os.environ.get("ZAVIK_THREADS"):
        return None  # the engine reads it
    try:
        from distributed import get_worker

        get_worker()
        return 1
    except (ImportError, ValueError):
        return None


def synth_values(model, time, radius, theta, phi, nmax=None, deriv=0, threads=None):
    """(B_radius, B_theta, B_phi) as Dask arrays, with broadcasting, as
    Model.synth_values evaluates them chunk by chunk."""
    arrays = da.broadcast_arrays(*[da.asarray(a) for a in (time, radius, theta, phi)])

    def block(t, r, th, ph):
        return np.stack(model.synth_values(t, r, th, ph, nmax=nmax, deriv=deriv, threads=_threads(threads)))

    stacked = da.map_blocks(block, *arrays, new_axis=0, chunks=((3,),) + arrays[0].chunks, dtype=float)
    return stacked[0], stacked[1], stacked[2]


def field(model, time, lat, lon, height=0.0, geodetic=True, deriv=0, nmax=None, threads=None):
    """X, Y, Z as Dask arrays, as Model.field evaluates them chunk by chunk
    (times as MJD2000 days)."""
    arrays = da.broadcast_arrays(*[da.asarray(a) for a in (time, lat, lon, height)])

    def block(t, la, lo, h):
        return np.stack(model.field(t, la, lo, h, geodetic=geodetic, deriv=deriv, nmax=nmax, threads=_threads(threads)))

    stacked = da.map_blocks(block, *arrays, new_axis=0, chunks=((3,),) + arrays[0].chunks, dtype=float)
    return stacked[0], stacked[1], stacked[2]
