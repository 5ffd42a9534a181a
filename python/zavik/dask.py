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
_INDEX = re.compile(r"at index (\(\d+(?:, \d+)*,?\)|\d+)")


def _in_whole_array(evaluate, block_info):
    """evaluate() for one chunk, a failing point named by its place in the
    whole array (counted from 1 in C order, as in-process calls count it)
    rather than in the chunk."""
    try:
        return evaluate()
    except ValueError as e:
        info = (block_info or {}).get(0)
        text = str(e)
        found, at = _POINT.search(text), _INDEX.search(text)
        if info is None or (found is None and at is None):
            raise
        start = [a for a, _ in info["array-location"]]
        shape = [b - a for a, b in info["array-location"]]
        if found is not None:
            local = np.unravel_index(int(found.group(1)) - 1, shape)
            index = int(np.ravel_multi_index([s + i for s, i in zip(start, local)], info["shape"])) + 1
            raise ValueError(_POINT.sub(f"point {index}:", text, count=1)) from None
        # "at index I" of the chunk (I a tuple for more than one dimension)
        # as the index in the whole array, in the same form.
        local = [int(v) for v in re.findall(r"\d+", at.group(1))]
        if len(local) == 1 and len(shape) > 1:
            local = list(np.unravel_index(local[0], shape))
        whole = [s + i for s, i in zip(start, local)]
        shown = str(whole[0]) if len(whole) == 1 else str(tuple(whole))
        raise ValueError(text[:at.start()] + f"at index {shown}" + text[at.end():]) from None


def synth_values(model, time, radius, theta, phi, nmax=None, deriv=0, threads=None):
    """B_radius, B_theta, B_phi as Dask arrays, chunk by chunk.

    Parameters
    ----------
    model : Model
    time, radius, theta, phi : array_like or dask.array.Array
        MJD2000 days, radius (km), co-latitude and longitude (degrees),
        geocentric; broadcast together.
    nmax, deriv, threads : optional
        As Model.synth_values (threads per chunk).

    Returns
    -------
    B_radius, B_theta, B_phi : dask.array.Array, the broadcast shape
        nT (per year^deriv). A point that fails is named by its place in
        the whole array.
    """
    arrays = da.broadcast_arrays(*[da.asarray(a) for a in (time, radius, theta, phi)])

    def block(t, r, th, ph, block_info=None):
        return _in_whole_array(
            lambda: np.stack(model.synth_values(t, r, th, ph, nmax=nmax, deriv=deriv, threads=_threads(threads))),
            block_info)

    stacked = da.map_blocks(block, *arrays, new_axis=0, chunks=((3,),) + arrays[0].chunks, dtype=float)
    return stacked[0], stacked[1], stacked[2]


def field(model, time, lat, lon, height=0.0, geodetic=True, deriv=0, nmax=None, threads=None):
    """X, Y, Z as Dask arrays, chunk by chunk.

    Parameters
    ----------
    model : Model
    time, lat, lon, height : array_like or dask.array.Array
        MJD2000 days, latitude and longitude (degrees), height (km; above
        the ellipsoid when geodetic, else the radius); broadcast together.
    geodetic, deriv, nmax, threads : optional
        As Model.field (threads per chunk).

    Returns
    -------
    X, Y, Z : dask.array.Array, the broadcast shape
        nT (per year^deriv), in the frame of Model.field.
    """
    arrays = da.broadcast_arrays(*[da.asarray(a) for a in (time, lat, lon, height)])

    def block(t, la, lo, h, block_info=None):
        return _in_whole_array(
            lambda: np.stack(model.field(t, la, lo, h, geodetic=geodetic, deriv=deriv, nmax=nmax,
                                         threads=_threads(threads))),
            block_info)

    stacked = da.map_blocks(block, *arrays, new_axis=0, chunks=((3,),) + arrays[0].chunks, dtype=float)
    return stacked[0], stacked[1], stacked[2]


# -- model fits over Dask arrays ----------------------------------------------

def _chunk_records(options, span, components, names, t, r, th, ph, *values):
    """One chunk's records as the engine takes them, the records outside
    the span left out (and their mask, for the residuals' places)."""
    import zavik

    given = dict(zip(components, values[:len(components)]))
    sigma = values[len(components)]
    data, shape, comps = zavik._fit_records(t, r, th, ph, given.get("B_radius"), given.get("B_theta"),
                                            given.get("B_phi"), given.get("F"), sigma)
    keep = (data["mjd"] >= span[0]) & (data["mjd"] <= span[1])
    chunk = zavik._select(data, keep)
    # Every chunk names the stations, so that all give equations of one layout.
    chunk["station_names"] = list(names)
    return chunk, keep, shape, comps


def _on_worker(options):
    """The options with the threads a chunk runs on where it runs (one
    inside a distributed worker, unless given)."""
    import zavik

    return zavik._engine_options(dict(options, threads=_threads(options.pop("user_threads", None)) or 0))


def _chunk_system(records, options, state):
    import zavik
    from . import _zavik

    return _zavik.fit_system(zavik._engine_data(records[0]), _on_worker(dict(options)), state)


def _chunk_misfit(records, options, state):
    import zavik
    from . import _zavik

    return _zavik.fit_misfit(zavik._engine_data(records[0]), _on_worker(dict(options)), state)


def _sum_systems(*systems):
    from . import _zavik

    return _zavik.fit_sum(list(systems))


def _chunk_report(records, options, state, errors, covariance, iterations):
    import zavik

    data, keep, shape, comps = records
    raw = zavik._zavik.fit_report(zavik._engine_data(data), _on_worker(dict(options)), state, errors, iterations,
                                  covariance)
    return zavik._fit_result(raw, shape, keep, comps, None)


def _tree(parts, combine, split_every):
    """A tree reduction of delayed parts, split_every at a time."""
    import dask

    while len(parts) > 1:
        parts = [dask.delayed(combine)(*parts[i:i + split_every]) if len(parts[i:i + split_every]) > 1
                 else parts[i] for i in range(0, len(parts), split_every)]
    return parts[0]


def fit(time, radius, theta, phi, *, B_radius=None, B_theta=None, B_phi=None, F=None, sigma=None, nmax, nmin=1,
        order=6, knot_step=0.5, knots=None, span=None, lambda_t=0.0, smooth_deriv=3, lambda_end=0.0, lambda_s=0.0,
        huber=1.5, max_iter=20, start=None, threads=None, split_every=8, observatories=None, sv=None,
        declination_base=None, covariance=False, scale_errors=False):
    """zavik.fit over Dask arrays, with the same model to rounding.

    Each chunk of records is prepared once and kept on the workers
    (persist); every iteration then computes each chunk's normal equations
    there, sums them by a tree reduction and solves the sum on the client;
    the misfit that ends the iterations is summed the same way. Memory:
    each chunk's equations take 8 x parameters x bandwidth bytes (11,000 x
    2,640 for degree 20, order 6 over ten years at half-year knots: 230
    MB), so a worker should hold a few of them.

    Parameters
    ----------
    time, radius, theta, phi, B_radius, B_theta, B_phi, F, sigma
        As zavik.fit, as Dask arrays (or anything dask.array.asarray
        takes).
    nmax, nmin, order, knot_step, knots, span, lambda_t, smooth_deriv, lambda_end, lambda_s, huber, max_iter, start, threads
        As zavik.fit (threads per chunk).
    split_every : int, optional
        Equations summed at a time in the reduction (default 8).
    observatories, sv, declination_base : optional
        As zavik.fit: observatory Datasets (with a bias per station and
        component) and their secular variation, made into one more chunk of
        records on the client (they are few beside satellite data).
    covariance, scale_errors : bool, optional
        As zavik.fit: the coefficients' posterior covariance within the
        band, from the equations summed over the chunks about the solution
        (one more pass over them), and its a-posteriori scale.

    Returns
    -------
    FitResult
        Its residuals and weights are Dask arrays in the records'
        (flattened) order; its misfits are computed.
    """
    import dask
    import numpy as np

    import zavik

    given = {"B_radius": B_radius, "B_theta": B_theta, "B_phi": B_phi, "F": F}
    components = tuple(k for k, v in given.items() if v is not None)
    if not components:
        raise ValueError("no data: give any of B_radius, B_theta, B_phi, F")
    arrays = [da.asarray(a) for a in (time, radius, theta, phi)] + [da.asarray(given[k]) for k in components]
    sigma_dict = isinstance(sigma, dict)
    if sigma_dict:
        unknown = set(sigma) - set(given)
        if unknown:
            raise ValueError(f"sigma: no component {sorted(unknown)[0]!r} (B_radius, B_theta, B_phi, F)")
        sigma_names = sorted(k for k, v in sigma.items() if np.ndim(v) > 0)
        arrays += [da.asarray(sigma[k]) for k in sigma_names]
    elif sigma is not None and np.ndim(sigma) > 0:
        arrays.append(da.asarray(sigma))
    try:
        arrays = da.broadcast_arrays(*arrays)
    except ValueError as e:
        raise ValueError(f"shapes do not broadcast: {[a.shape for a in arrays]}") from e
    flat = [a.ravel() for a in arrays]
    flat = [a.rechunk(flat[0].chunks) for a in flat]
    nc = len(components)

    want_band = bool(covariance)  # the name is the biases' covariance below
    options, plan = zavik._fit_options(nmax, nmin, order, knot_step, knots, span, lambda_t, smooth_deriv, lambda_end,
                                       lambda_s, huber, max_iter, threads, want_band)
    # The records in the span asked for (all where none was), then the knots
    # over the records kept, as zavik.fit places them.
    t0, t1 = zavik._zavik.fit_record_span(**plan)
    inside = (flat[0] >= t0) & (flat[0] <= t1)
    first, last = dask.compute(da.where(inside, flat[0], np.inf).min(), da.where(inside, flat[0], -np.inf).max())
    # The observatories' records, one chunk of their own.
    names, obs = [], None
    if observatories or sv:
        obs, names, _, _ = zavik._observatory_records(observatories or [], sv or [], declination_base, (t0, t1))
        if obs["mjd"].size:
            first, last = min(float(first), float(obs["mjd"].min())), max(float(last), float(obs["mjd"].max()))
    if not np.isfinite(first):
        raise ValueError("no records with data in the span")
    full, records_span = zavik._zavik.fit_plan_knots(**plan, first=float(first), last=float(last))
    options["knots"] = full
    span = (float(full[order - 1]) * 365.25, float(full[-order]) * 365.25)  # the knots' span
    # Each chunk runs on the threads _threads gives it where it runs.
    options = dict(options, user_threads=threads)
    if start is not None and not isinstance(start, zavik.Model):
        raise ValueError("start: a zavik.Model")

    def chunk_sigma(parts):
        if sigma_dict:
            out = {k: v for k, v in sigma.items() if np.ndim(v) == 0}
            out.update(dict(zip(sigma_names, parts)))
            return out
        return parts[0] if parts else sigma

    blocks = [a.to_delayed().ravel() for a in flat]

    def prepare(*parts):
        values = list(parts[4:4 + nc])
        return _chunk_records(options, records_span, components, names, *parts[:4], *values,
                              chunk_sigma(list(parts[4 + nc:])))

    records = [dask.delayed(prepare)(*[b[i] for b in blocks]) for i in range(len(blocks[0]))]
    satellite_chunks = len(records)
    if obs is not None:
        empty = {k: np.zeros(0) for k in ("mjd", "radius", "colat", "lon", "x", "y", "z", "sx", "sy", "sz", "sf")}
        empty["f"] = None
        records.append(dask.delayed(lambda d: (d, None, (0,), components))(zavik._join_records(empty, obs, names)))
    records = list(dask.persist(*records))

    # The iterations, as fit_model runs them in one process.
    iterates = any(dask.compute(*[dask.delayed(
        lambda r, o: zavik._zavik.fit_iterates(zavik._engine_data(r[0]), _on_worker(dict(o))))(r, options)
        for r in records]))
    state = None if start is None else (start._m, np.zeros(0))
    errors = covariance = np.zeros(0)
    previous, iteration = -1.0, 0
    while True:
        if state is not None:
            misfit = float(_tree([dask.delayed(_chunk_misfit)(r, options, state) for r in records],
                                 lambda *m: sum(m), split_every).compute())
            if iteration > 0 and (not iterates or iteration >= options["max_iter"]
                                  or zavik._zavik.fit_converged(previous, misfit)):
                break
            previous = misfit
        total = _tree([dask.delayed(_chunk_system)(r, options, state) for r in records], _sum_systems,
                      split_every).compute()
        try:
            state, errors, covariance = zavik._zavik.fit_solve(total, _on_worker(dict(options)), len(names))
        except ValueError as e:
            raise ValueError(zavik._python_spelling(str(e))) from None
        iteration += 1

    # The report: per-chunk residuals and weights, misfits summed.
    reports = list(dask.persist(*[dask.delayed(_chunk_report)(r, options, state, errors, covariance, iteration)
                                  for r in records[:satellite_chunks]]))
    sizes = flat[0].chunks[0]
    residuals, weights = {}, {}
    for name in components:
        residuals[name] = da.concatenate([da.from_delayed(dask.delayed(lambda p, k: p.residuals[k].ravel())(p, name),
                                                          shape=(n,), dtype=float) for p, n in zip(reports, sizes)])
        weights[name] = da.concatenate([da.from_delayed(dask.delayed(lambda p, k: p.weights[k].ravel())(p, name),
                                                        shape=(n,), dtype=float) for p, n in zip(reports, sizes)])
    parts = list(dask.compute(*[dask.delayed(lambda p: p.misfits)(p) for p in reports]))
    biases, bias_covariance = [], None
    if obs is not None:
        # The observatories' chunk: its misfits by component (as the
        # in-process fit joins them), the secular variation's, the biases.
        raw = dask.delayed(lambda r, o, st, e, c, it: zavik._zavik.fit_report(
            zavik._engine_data(r[0]), _on_worker(dict(o)), st, e, it, c))(
            records[-1], options, state, errors, covariance, iteration).compute()
        rows = {}
        for name, row, sign in zavik._SPHERICAL:
            if row in raw["misfits"]:
                m = dict(raw["misfits"][row])
                m["mean"] *= sign
                rows[name] = m
        for row in ("dX", "dY", "dZ"):
            if row in raw["misfits"]:
                rows[row] = dict(raw["misfits"][row])
        parts.append(rows)
        biases = [tuple(b) for b in raw["biases"]]
        bias_covariance = raw["bias_covariance"]
    misfits = {}
    for name in list(components) + [k for k in ("dX", "dY", "dZ") if any(k in p for p in parts)]:
        rows = [p[name] for p in parts if name in p]
        count = sum(r["count"] for r in rows)
        if count == 0:
            continue
        misfits[name] = {"count": count,
                         "rms": float(np.sqrt(sum(r["rms"] ** 2 * r["count"] for r in rows) / count)),
                         "weighted_rms": float(np.sqrt(sum(r["weighted_rms"] ** 2 * r["count"] for r in rows) / count)),
                         "mean": float(sum(r["mean"] * r["count"] for r in rows) / count)}
    band = None
    if want_band:
        # The equations about the solution, with its final weights.
        total = _tree([dask.delayed(_chunk_system)(r, options, state) for r in records], _sum_systems,
                      split_every).compute()
        values = zavik._zavik.fit_band(total, _on_worker(dict(options)), len(names))
        ncoef = nmax * (nmax + 2) - (nmin - 1) * (nmin + 1)
        band = zavik.CoefficientCovariance(values, values.shape[1] // ncoef, ncoef)
    result = zavik.FitResult(zavik._wrap(state[0], "fit"), residuals, weights, misfits, iteration, span, biases,
                             bias_covariance, band)
    if scale_errors:
        if band is None:
            raise ValueError("scale_errors scales the covariance: give covariance=True with it")
        zavik._scale_errors(result)
    return result
