"""Evaluation over Dask arrays: the model's evaluation mapped over the
chunks, the model travelling to the workers by value (it pickles as its
coefficients). Runs on a distributed cluster as it is.

Each chunk runs on the threads it is given: threads=N, else ZAVIK_THREADS,
else, inside a distributed worker, one thread per task (the worker's own
threads already run chunks side by side), else the CPUs the process may
use."""

import os
import re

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


_POINT = re.compile(r"point (\d+):")


def _in_whole_array(evaluate, block_info):
    """evaluate() for one chunk, a failing point named by its place in the
    whole array (counted from 1 in C order, as in-process calls count it)
    rather than in the chunk."""
    try:
        return evaluate()
    except ValueError as e:
        info = (block_info or {}).get(0)
        found = _POINT.search(str(e))
        if info is None or found is None:
            raise
        start = [a for a, _ in info["array-location"]]
        shape = [b - a for a, b in info["array-location"]]
        local = np.unravel_index(int(found.group(1)) - 1, shape)
        index = int(np.ravel_multi_index([s + i for s, i in zip(start, local)], info["shape"])) + 1
        raise ValueError(_POINT.sub(f"point {index}:", str(e), count=1)) from None


def synth_values(model, time, radius, theta, phi, nmax=None, deriv=0, threads=None):
    """(B_radius, B_theta, B_phi) as Dask arrays, with broadcasting, as
    Model.synth_values evaluates them chunk by chunk."""
    arrays = da.broadcast_arrays(*[da.asarray(a) for a in (time, radius, theta, phi)])

    def block(t, r, th, ph, block_info=None):
        return _in_whole_array(
            lambda: np.stack(model.synth_values(t, r, th, ph, nmax=nmax, deriv=deriv, threads=_threads(threads))),
            block_info)

    stacked = da.map_blocks(block, *arrays, new_axis=0, chunks=((3,),) + arrays[0].chunks, dtype=float)
    return stacked[0], stacked[1], stacked[2]


def field(model, time, lat, lon, height=0.0, geodetic=True, deriv=0, nmax=None, threads=None):
    """X, Y, Z as Dask arrays, as Model.field evaluates them chunk by chunk
    (times as MJD2000 days)."""
    arrays = da.broadcast_arrays(*[da.asarray(a) for a in (time, lat, lon, height)])

    def block(t, la, lo, h, block_info=None):
        return _in_whole_array(
            lambda: np.stack(model.field(t, la, lo, h, geodetic=geodetic, deriv=deriv, nmax=nmax,
                                         threads=_threads(threads))),
            block_info)

    stacked = da.map_blocks(block, *arrays, new_axis=0, chunks=((3,),) + arrays[0].chunks, dtype=float)
    return stacked[0], stacked[1], stacked[2]
