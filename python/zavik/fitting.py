"""Models fitted to satellite and observatory records (zavik fit from
Python): the records, the options and the result."""

import math as _math

import numpy as _np

from . import _zavik
from ._fit_errors import CoefficientCovariance, _FieldErrors, _scale_errors
from ._common import _INT_MAX, _broadcast, _check_places, _finite, _whole_value  # noqa: F401
from .observatory import _observatory_records  # noqa: F401
from .model import Model, _wrap  # noqa: F401


# The fit's components (rows of its residuals) and ChaosMagPy's spherical
# components: B_radius = -Z, B_theta = -X, B_phi = Y.
_FIT_ROWS = {"X": 0, "Y": 1, "Z": 2, "F": 3, "dX": 4, "dY": 5, "dZ": 6}


_SPHERICAL = (("B_radius", "Z", -1.0), ("B_theta", "X", -1.0), ("B_phi", "Y", 1.0), ("F", "F", 1.0))


class FitResult(_FieldErrors):
    """A fitted model and how it fits its data.

    Attributes
    ----------
    model : Model
        The fitted model.
    residuals, weights : dict of ndarray
        Per component given (B_radius, B_theta, B_phi, F): observed minus
        model (nT) and the final Huber weight, shaped as the records (NaN
        where a record has no datum).
    misfits : dict of dict
        Per component (and dX, dY, dZ for secular variation): count, rms,
        weighted_rms (of the residuals over their standard deviations,
        with the final weights) and mean residual (nT, nT/yr).
    iterations : int
        Solutions of the normal equations.
    span : tuple of float
        The knots' span (MJD2000 days).
    biases : list of tuple
        (station, component, bias, standard error) of the observatories
        (nT; X, Y, Z in each station's geodetic frame, and F), as zavik
        fit reports them.
    bias_covariance : ndarray, shape (len(biases), len(biases))
        Their covariance (nT^2) in the order of biases, the data's standard
        deviations taken as given.
    covariance : CoefficientCovariance or None
        With ``fit(..., covariance=True)``: the coefficients' posterior
        covariance C = A^-1 within the band, A the normal matrix at the
        solution (the final robust weights, the data's sigma as given) with
        the regularisation: the posterior of the regularised estimate when
        the regularisation is read as a Gaussian prior; it leaves out the
        bias the regularisation itself brings. The station biases' share is
        included (Schur complement).
    coefficient_errors : ndarray or None
        The coefficients' standard deviations (nT), shape (ncoef, nbasis).
    error_scale : float
        s^2 applied to the covariance: 1 (the data's sigma as stated), or
        the a-posteriori variance factor with ``fit(..., scale_errors=True)``.
    """

    def __init__(self, model, residuals, weights, misfits, iterations, span, biases=(), bias_covariance=None,
                 covariance=None):
        self.covariance = covariance
        self.error_scale = 1.0
        self.coefficient_errors = None if covariance is None else _np.sqrt(covariance.variances())
        self.biases = list(biases)
        self.bias_covariance = (_np.zeros((len(self.biases), len(self.biases))) if bias_covariance is None
                                else _np.asarray(bias_covariance))
        self.model = model
        self.residuals = residuals
        self.weights = weights
        self.misfits = misfits
        self.iterations = iterations
        self.span = span

    def _errors_of(self):
        if self.covariance is None:
            raise ValueError("no covariance: fit with covariance=True")
        return self.model, self.covariance

    def __repr__(self):
        parts = ", ".join(f"{k} rms {v['rms']:.4g} nT" for k, v in self.misfits.items())
        return f"zavik.FitResult({self.model.nmin}-{self.model.nmax}, {self.iterations} iterations: {parts})"


_DATA_KEYS = ("mjd", "radius", "colat", "lon", "x", "y", "z", "f", "sx", "sy", "sz", "sf", "station", "rate",
              "cos_delta", "sin_delta", "station_names")


def _engine_data(records):
    """The records (a dict of arrays) as the library's FitData."""
    return _zavik.FitData(**{k: records[k] for k in _DATA_KEYS if k in records})


def _engine_options(options):
    """The options (a dict) as the library's FitOptions."""
    return _zavik.FitOptions(**options)


def _fit_options(nmax, nmin, order, knot_step, knots, span, lambda_t, smooth_deriv, lambda_end, lambda_s, huber,
                 max_iter, threads, covariance=False):
    """The fit's options as the engine takes them (the knots still to
    come), and its knot plan: the arguments of _zavik.fit_record_span and
    fit_plan_knots."""
    nmin = _whole_value("nmin", nmin, 1, 999)
    nmax = _whole_value("nmax", nmax, nmin, 999)
    order = _whole_value("order", order, 1, 20)
    smooth_deriv = _whole_value("smooth_deriv", smooth_deriv, 0, order - 1 if float(lambda_t) > 0 else _INT_MAX)
    max_iter = _whole_value("max_iter", max_iter, 1, _INT_MAX)
    for name, value in (("lambda_t", lambda_t), ("lambda_end", lambda_end), ("lambda_s", lambda_s)):
        if not (_np.ndim(value) == 0 and _math.isfinite(float(value)) and float(value) >= 0):
            raise ValueError(f"{name}: {value!r} is not a number from 0 up")
    if huber is None or huber is False or (isinstance(huber, str) and huber == "off"):
        huber = 0.0
    else:
        try:
            ok = not isinstance(huber, str) and _np.ndim(huber) == 0 and _math.isfinite(float(huber)) and huber > 0
        except (TypeError, ValueError):
            ok = False
        if not ok:
            raise ValueError(f"huber: {huber!r} is not a number above 0, or None/'off'")
    if knots is not None:
        knots = _np.ascontiguousarray(knots, dtype=float).ravel()
        knot_step = None
    elif not (_np.ndim(knot_step) == 0 and not isinstance(knot_step, (str, bytes)) and float(knot_step) > 0):
        raise ValueError(f"knot_step: {knot_step!r} is not a number of years above 0")
    if span is not None:
        if _np.ndim(span) != 1 or len(span) != 2 or not float(span[0]) < float(span[1]):
            raise ValueError(f"span: {span!r} is not a pair of MJD2000 days (first, last)")
        span = (float(span[0]), float(span[1]))
    plan = {"order": order, "knot_step": None if knot_step is None else float(knot_step), "knots": knots, "span": span}
    options = {"nmin": nmin, "nmax": nmax, "order": order, "knots": None,
               "lambda_t": float(lambda_t), "smooth_deriv": smooth_deriv, "lambda_end": float(lambda_end),
               "lambda_s": float(lambda_s), "huber": float(huber), "max_iter": max_iter,
               "threads": 0 if threads is None else _whole_value("threads", threads, 1, _INT_MAX),
               "covariance": bool(covariance)}
    if threads is None:
        Model._threads(None)
    return options, plan


def _fit_records(time, radius, theta, phi, B_radius, B_theta, B_phi, F, sigma):
    """The records as the engine takes them (flat, geocentric X, Y, Z, F and
    their standard deviations), and the records' shape."""
    given = {"B_radius": B_radius, "B_theta": B_theta, "B_phi": B_phi, "F": F}
    present = {k: v for k, v in given.items() if v is not None}
    if not present:
        raise ValueError("no data: give any of B_radius, B_theta, B_phi, F")
    names = ["time", "radius", "theta", "phi"] + list(present)
    arrays = dict(zip(names, _broadcast(time=time, radius=radius, theta=theta, phi=phi, **present)))
    shape = arrays["time"].shape
    flat = {k: _np.ascontiguousarray(_np.asarray(v, dtype=float).ravel()) for k, v in arrays.items()}
    for name in ("time", "radius", "theta", "phi"):
        _finite(name, flat[name])
    n = flat["time"].size
    nan = _np.full(n, _np.nan)

    def sigma_of(name):
        s = sigma.get(name, 1.0) if isinstance(sigma, dict) else (1.0 if sigma is None else sigma)
        try:
            s = _np.broadcast_to(_np.asarray(s, dtype=float), shape).ravel()
        except ValueError as e:
            raise ValueError(f"sigma: its shape {_np.shape(s)} does not broadcast to the records {shape}") from e
        if not _np.all((s > 0) & _np.isfinite(s)):
            raise ValueError("sigma: standard deviations must be finite numbers above 0 nT")
        return _np.ascontiguousarray(s)

    if isinstance(sigma, dict):
        unknown = set(sigma) - set(given)
        if unknown:
            raise ValueError(f"sigma: no component {sorted(unknown)[0]!r} (B_radius, B_theta, B_phi, F)")
    data = {"mjd": flat["time"], "radius": flat["radius"], "colat": flat["theta"], "lon": flat["phi"],
            "x": -flat["B_theta"] if "B_theta" in flat else nan,
            "y": flat["B_phi"] if "B_phi" in flat else nan,
            "z": -flat["B_radius"] if "B_radius" in flat else nan,
            "f": flat.get("F"),
            "sx": sigma_of("B_theta"), "sy": sigma_of("B_phi"), "sz": sigma_of("B_radius"), "sf": sigma_of("F")}
    _check_places(flat["radius"], flat["theta"])
    return data, shape, tuple(present)


def _select(data, keep):
    return {k: (v[keep] if isinstance(v, _np.ndarray) else v) for k, v in data.items()}


def _fit_result(raw, shape, keep, components, span):
    """The engine's result in the records' shape and ChaosMagPy's components
    (observatory records, after the others, have their biases)."""
    residuals, weights, misfits = {}, {}, {}
    n = int(_np.count_nonzero(keep))
    for name, row, sign in _SPHERICAL:
        if name not in components:
            continue
        r = _np.full(keep.size, _np.nan)
        w = _np.full(keep.size, _np.nan)
        r[keep] = sign * raw["residual"][_FIT_ROWS[row]][:n]
        w[keep] = raw["weight"][_FIT_ROWS[row]][:n]
        residuals[name] = r.reshape(shape)
        weights[name] = w.reshape(shape)
        if row in raw["misfits"]:
            m = dict(raw["misfits"][row])
            m["mean"] *= sign
            misfits[name] = m
    for row in ("dX", "dY", "dZ"):  # observatory secular variation (each station's geodetic frame, nT/yr)
        if row in raw["misfits"]:
            misfits[row] = dict(raw["misfits"][row])
    model = _wrap(raw["model"], "fit")
    covariance = None
    if "covariance_band" in raw:
        band = raw["covariance_band"]
        ncoef = model.nmax * (model.nmax + 2) - (model.nmin - 1) * (model.nmin + 1)
        covariance = CoefficientCovariance(band, band.shape[1] // ncoef, ncoef)
    return FitResult(model, residuals, weights, misfits, raw["iterations"], span,
                     [tuple(b) for b in raw["biases"]], raw["bias_covariance"], covariance)


def _join_records(data, obs, names):
    """Satellite records and observatory records in one set (observatories
    after, with 1 nT standard deviations)."""
    n, m = data["mjd"].size, obs["mjd"].size
    out = {}
    for k in ("mjd", "radius", "colat", "lon", "x", "y", "z"):
        out[k] = _np.concatenate([data[k], obs[k]])
    out["f"] = _np.concatenate([data["f"] if data["f"] is not None else _np.full(n, _np.nan), obs["f"]])
    for k in ("sx", "sy", "sz", "sf"):
        out[k] = _np.concatenate([data[k], _np.ones(m)])
    out["station"] = _np.concatenate([_np.full(n, -1.0), obs["station"]])
    out["rate"] = _np.concatenate([_np.zeros(n), obs["rate"]])
    # Satellite records in the geocentric frame, the stations' in their geodetic one.
    out["cos_delta"] = _np.concatenate([_np.ones(n), obs["cos_delta"]])
    out["sin_delta"] = _np.concatenate([_np.zeros(n), obs["sin_delta"]])
    out["station_names"] = names
    return out


def fit(time, radius, theta, phi, *, B_radius=None, B_theta=None, B_phi=None, F=None, sigma=None, nmax, nmin=1,
        order=6, knot_step=0.5, knots=None, span=None, lambda_t=0.0, smooth_deriv=3, lambda_end=0.0, lambda_s=0.0,
        huber=1.5, max_iter=20, start=None, threads=None, observatories=None, sv=None, declination_base=None,
        covariance=False, scale_errors=False):
    """A spline model fitted to records of the field, as zavik fit makes it.

    Regularised, robust least squares: the Gauss coefficients of degrees
    nmin..nmax, each a B-spline in time, fitted to vector and scalar
    records, observatory records with a constant bias per station and
    component, and observatory secular variation.

    Parameters
    ----------
    time, radius, theta, phi : array_like
        The records: MJD2000 days, radius (km), co-latitude theta (0 to
        180 degrees) and longitude phi (degrees), geocentric; broadcast
        together with the components.
    B_radius, B_theta, B_phi, F : array_like, optional
        Any of the spherical components and the intensity (nT; NaN marks a
        missing datum).
    sigma : float, array_like or dict, optional
        Standard deviations (nT): a scalar, an array of the records'
        shape, or a dict by component name (default 1 nT).
    nmax : int
        Highest degree (up to 999).
    nmin : int, optional
        Lowest degree (default 1).
    order : int, optional
        B-spline order in time (default 6).
    knot_step : float, optional
        Knots every knot_step years (365.25 days) over the span, widened to
        whole steps (default 0.5).
    knots : array_like, optional
        Or the breaks themselves (MJD2000 days, increasing).
    span : tuple of float, optional
        (first, last) MJD2000 day of the records fitted (default: the
        records' own). Records outside it are left out, with a warning
        that counts them.
    lambda_t : float, optional
        Weight of the norm of the smooth_deriv-th time derivative of B_r
        at the core surface (default 0).
    smooth_deriv : int, optional
        That derivative (default 3).
    lambda_end : float, optional
        Weight of the squared second derivative of B_r at the span's ends.
    lambda_s : float, optional
        Weight of the norm of B_r itself over the span.
    huber : float or None, optional
        Huber's constant (default 1.5; None or 'off': plain least squares).
    max_iter : int, optional
        Solutions at most (default 20).
    start : Model, optional
        A model to begin from (F is linearised about it; needed for F
        alone).
    threads : int, optional
        Threads (default: ZAVIK_THREADS, else the CPUs this process may
        use).
    covariance : bool, optional
        Also the coefficients' posterior covariance within the B-splines'
        band (FitResult.covariance, .coefficient_errors), by selected
        inversion of the band's Cholesky factor: no dense inverse.
    scale_errors : bool, optional
        Scale the covariance (and the biases' errors) by the a-posteriori
        variance factor s^2, the weighted misfit per degree of freedom (data
        less parameters and biases), instead of taking the data's sigma as
        stated (s^2 = 1, the default); FitResult.error_scale holds s^2.
    observatories : list of xarray.Dataset, optional
        Datasets from read_iaga2002 (1 nT standard deviations), fitted
        with a constant bias per station and component in each station's
        geodetic frame (X and Y only where the frame is known).
    sv : list of xarray.Dataset, optional
        Datasets of Model.residuals(ds, sv=True), the stations' secular
        variation (nT/yr, 1 nT/yr standard deviations, no bias), fitted
        through the splines' first derivative.
    declination_base : float, optional
        Degrees east: the baseline of observatory files whose D or E is
        relative to one they do not give.

    Returns
    -------
    FitResult

    Raises
    ------
    ValueError
        For options that do not make a model, and for a system that
        cannot be solved, with the reason and a remedy in these arguments'
        names.
    """
    data, shape, components = _fit_records(time, radius, theta, phi, B_radius, B_theta, B_phi, F, sigma)
    options, plan = _fit_options(nmax, nmin, order, knot_step, knots, span, lambda_t, smooth_deriv, lambda_end,
                                 lambda_s, huber, max_iter, threads, covariance)
    # The records in the span asked for (all where none was), then the knots
    # over the records kept.
    t0, t1 = _zavik.fit_record_span(**plan)
    keep = (data["mjd"] >= t0) & (data["mjd"] <= t1)
    skipped = int(keep.size - _np.count_nonzero(keep))
    obs, names = None, []
    if observatories or sv:
        obs, names, obs_skipped, _ = _observatory_records(observatories or [], sv or [], declination_base, (t0, t1))
        skipped += obs_skipped
    t = data["mjd"][keep] if obs is None else _np.concatenate([data["mjd"][keep], obs["mjd"]])
    if t.size == 0:
        raise ValueError("no records with data in the span")
    full, (t0, t1) = _zavik.fit_plan_knots(**plan, first=float(t.min()), last=float(t.max()))
    options["knots"] = full
    if skipped:
        import warnings
        warnings.warn(f"{skipped} records outside the span {t0} to {t1} (MJD2000) left out", stacklevel=2)
    if start is not None and not isinstance(start, Model):
        raise ValueError("start: a zavik.Model")
    records = _select(data, keep)
    if obs is not None:
        records = _join_records(records, obs, names)
    span = (float(full[order - 1]) * 365.25, float(full[-order]) * 365.25)
    try:
        raw = _zavik.fit_model(_engine_data(records), _engine_options(options), None if start is None else start._m)
    except ValueError as e:
        raise ValueError(_python_spelling(str(e))) from None
    result = _fit_result(raw, shape, keep, components, span)
    if scale_errors:
        _scale_errors(result)
    return result



def _python_spelling(message):
    """The library's remedies in zavik.fit's arguments."""
    for words, argument in (("a starting model", " (start=Model)"),
                            ("temporal or spatial regularisation", " (lambda_t=, lambda_s=)")):
        at = message.find(words)
        if at >= 0:
            message = message[:at + len(words)] + argument + message[at + len(words):]
    return message
