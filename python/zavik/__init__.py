"""zavik: time-dependent spherical-harmonic models of the Earth's internal
magnetic field (any spline model: SHC files and the coefficient files of the
zavik_30 programs), evaluated by the toolkit's C++ engines.

The call signatures follow ChaosMagPy's model classes, so that code moves
over with a changed import:

    import zavik
    model = zavik.Model("IGRF14.shc")
    coeffs = model.synth_coeffs(zavik.mjd2000(2020, 1, 1))
    B_radius, B_theta, B_phi = model.synth_values(time, radius, theta, phi)

Times are MJD2000 days (days since 2000-01-01 00:00 UTC), radii km, angles
degrees; time derivatives are per year of 365.25 days. Importing zavik does
not import matplotlib or Dask: zavik.plot and zavik.dask do.
"""

import datetime as _datetime
import math as _math
import os as _os

import numpy as _np

from . import _zavik
from ._version import __version__  # noqa: F401  (the project's version)

__all__ = ["EARTH_RADIUS_KM", "CORE_RADIUS_KM", "ELEMENTS", "Model", "GaussCoefficients", "mjd2000", "dyear_to_mjd", "mjd_to_dyear", "elements", "power_spectrum", "to_mjd2000", "synth_values", "design_gauss", "fit", "FitResult", "read_iaga2002"]

_HERE = _os.path.dirname(_os.path.abspath(__file__))
_INT_MAX = 2**31 - 1
EARTH_RADIUS_KM = _zavik.EARTH_RADIUS_KM  # the reference radius of SHC files, km
CORE_RADIUS_KM = _zavik.CORE_RADIUS_KM  # the radius of the Earth's core, km

# ChaosMagPy's extrapolation modes (and bools) as the engine's numbers.
_EXTRAPOLATION = {"off": 0, "spline": 1, "constant": 2, "linear": 3, "quadratic": 4, "cubic": 5}


def _extrapolation(mode):
    if mode is None or mode is False:
        return 0
    if mode is True:
        return 1
    if isinstance(mode, str) and mode in _EXTRAPOLATION:
        return _EXTRAPOLATION[mode]
    raise ValueError(f"extrapolate: {mode!r} is not one of 'off', 'spline', 'constant', 'linear', 'quadratic', "
                     f"'cubic', None, True or False")


def _default_model_path():
    env = _os.environ.get("ZAVIK_MODEL")
    if env:
        return env
    return _os.path.join(_HERE, "data", "zavik_30.cof")


def _whole_value(name, value, lo=None, hi=None):
    """value as an int when it is a whole number in lo..hi, else ValueError
    naming the argument."""
    try:
        f = float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{name}: {value!r} is not a whole number") from None
    if not (_math.isfinite(f) and f == _math.floor(f)):
        raise ValueError(f"{name}: {value!r} is not a whole number")
    if (lo is not None and f < lo) or (hi is not None and f > hi):
        span = f"from {lo} up" if hi is None else f"from {lo} to {hi}"
        raise ValueError(f"{name}: {value!r} is not a whole number {span}")
    return int(f)


def mjd2000(year, month=1, day=1, hour=0, minute=0, second=0):
    """MJD2000 day (days since 2000-01-01 00:00) of a calendar date and time
    of day (UTC, no leap seconds). Array-like arguments broadcast. Dates
    that do not exist (2001-02-30), hours past 23, minutes past 59 and
    seconds from 60 up raise ValueError, as the text forms do."""
    y, mo, d, h, mi, s = _np.broadcast_arrays(*[_np.asarray(v) for v in (year, month, day, hour, minute, second)])
    out = _np.empty(y.shape, dtype=float)
    for idx in _np.ndindex(y.shape):
        yy = _whole_value("year", y[idx], 0, 9999)
        mm = _whole_value("month", mo[idx], 1, 12)
        dd = _whole_value("day", d[idx])
        if not 1 <= dd <= _zavik.days_in_month(yy, mm):
            raise ValueError(f"day: {dd} is not a day of {yy:04d}-{mm:02d}")
        hh = _whole_value("hour", h[idx], 0, 23)
        mi_ = _whole_value("minute", mi[idx], 0, 59)
        ss = float(s[idx])
        if not 0.0 <= ss < 60.0:
            raise ValueError(f"second: {s[idx]!r} is not from 0 to below 60")
        out[idx] = _zavik.date_mjd(yy, mm, dd) + (hh * 3600.0 + mi_ * 60.0 + ss) / 86400.0
    return out[()] if out.ndim == 0 else out


def dyear_to_mjd(time, leap_year=None):
    """MJD2000 days of decimal years. leap_year None or True (ChaosMagPy's
    default): calendar years, the year's fraction of its own 365 or 366
    days, the year being the floor of the decimal year (as the zavik
    command reads decimal years); False: years of 365.25 days, MJD2000 =
    (year - 2000) * 365.25 (the convention of SHC files)."""
    t = _np.asarray(time, dtype=float)
    if leap_year is None or leap_year:
        out = _zavik.calendar_year_to_mjd(_np.ascontiguousarray(t.ravel())).reshape(t.shape)
    else:
        out = (t - 2000.0) * 365.25
    return out[()] if out.ndim == 0 else out


def mjd_to_dyear(time, leap_year=None):
    """Decimal years of MJD2000 days; the inverse of dyear_to_mjd, with the
    same default (calendar years)."""
    t = _np.asarray(time, dtype=float)
    if leap_year is None or leap_year:
        out = _zavik.mjd_to_calendar_year(_np.ascontiguousarray(t.ravel())).reshape(t.shape)
    else:
        out = 2000.0 + t / 365.25
    return out[()] if out.ndim == 0 else out


def to_mjd2000(time):
    """MJD2000 days of times given as numbers (MJD2000 days already),
    numpy.datetime64 values or arrays, datetime.datetime or datetime.date
    objects (naive ones read as UTC), or ISO text ("2007-07-02T12:00")."""
    if isinstance(time, str):
        return _zavik.parse_time(time)
    if isinstance(time, _datetime.datetime):
        if time.tzinfo is not None:
            time = time.astimezone(_datetime.timezone.utc).replace(tzinfo=None)
        return _np.float64((_np.datetime64(time, "us") - _np.datetime64("2000-01-01T00:00", "us")) / _np.timedelta64(1, "D"))
    if isinstance(time, _datetime.date):
        return _np.float64((_np.datetime64(time, "D") - _np.datetime64("2000-01-01", "D")) / _np.timedelta64(1, "D"))
    if time is None:
        raise ValueError("time: None is not a time")
    a = _np.asarray(time)
    if _np.issubdtype(a.dtype, _np.datetime64):
        return (a - _np.datetime64("2000-01-01T00:00", "ns")) / _np.timedelta64(1, "D")
    if a.dtype == object or a.dtype.kind in "US":
        def one(v):
            if v is None or isinstance(v, (list, tuple, _np.ndarray)):
                raise ValueError(f"time: {v!r} is not a time")
            return float(to_mjd2000(v.decode() if isinstance(v, bytes) else v))
        return _np.vectorize(one, otypes=[float])(a) if a.size else a.astype(float)
    try:
        return a.astype(float)
    except (TypeError, ValueError):
        raise ValueError(f"time: values of type {a.dtype} are not times") from None


def _finite(name, a):
    if not _np.all(_np.isfinite(a)):
        raise ValueError(f"{name}: values that are not finite numbers")


def _broadcast(**arrays):
    try:
        return _np.broadcast_arrays(*arrays.values())
    except ValueError as e:
        shapes = ", ".join(f"{k} {_np.shape(v)}" for k, v in arrays.items())
        raise ValueError(f"shapes do not broadcast: {shapes}") from e


class Model:
    """One spline model of the internal field.

    Model(path=None): the bundled default model (or the file named by
    ZAVIK_MODEL), or a .cof coefficient file or an SHC file, told apart by
    content. calendar_years: how an SHC file's decimal years are read;
    None (the default) as the file states them (this toolkit's files and
    CHAOS in years of 365.25 days, as ChaosMagPy reads CHAOS; a file of
    whole-year times such as IGRF in calendar years, so that 2025.0 is
    2025-01-01 and gives the tabulated coefficients), True calendar years,
    False years of 365.25 days.

    Attributes: nmin, nmax, order, knots (years of 365.25 days from the
    model's origin), coeffs (NumPy array: Gauss coefficient x B-spline),
    radius (reference radius, km), span (decimal years in the model's own
    convention, as zavik info gives them), span_mjd2000, source (path)."""

    def __init__(self, path=None, calendar_years=None):
        if path is None:
            path = _default_model_path()
        if not isinstance(path, (str, _os.PathLike)):
            raise ValueError(f"path: a file name, not {type(path).__name__}")
        if calendar_years is not None and not isinstance(calendar_years, bool):
            raise TypeError(f"calendar_years: None, True or False, not {type(calendar_years).__name__}")
        self._m = _zavik.load_model(_os.fspath(path), calendar_years)
        self._path = _os.fspath(path)

    # -- pickling by value, so that worker processes receive the model itself
    def __reduce__(self):
        m = self._m
        state = (m.nmin, m.nmax, m.order, m.knots, m.coeffs, m.origin_mjd, m.radius_km, m.timeless, m.source, m.format,
                 m.calendar_years)
        return (_from_state, (state, self._path))

    nmin = property(lambda self: self._m.nmin)
    nmax = property(lambda self: self._m.nmax)
    order = property(lambda self: self._m.order)
    knots = property(lambda self: self._m.knots)
    coeffs = property(lambda self: self._m.coeffs)
    radius = property(lambda self: self._m.radius_km)
    source = property(lambda self: self._path)
    format = property(lambda self: self._m.format)
    timeless = property(lambda self: self._m.timeless)

    @property
    def span_mjd2000(self):
        """(first, last) MJD2000 day of the model's span."""
        return (self._m.start_mjd, self._m.end_mjd)

    @property
    def span(self):
        """(first, last) decimal year of the span, in the model's own years
        as zavik info gives them: calendar years for IGRF-14 (1900.0 to
        2030.0), a coefficient file or calendar_years=True, years of 365.25
        days for CHAOS and this toolkit's SHC files."""
        own = self.format.lower() == "shc" and not self._m.calendar_years
        return tuple(float(mjd_to_dyear(t, leap_year=False if own else None)) for t in self.span_mjd2000)

    def __repr__(self):
        return (f"zavik.Model({self._path!r}: {self.format}, degrees {self.nmin}-{self.nmax}, order {self.order}, "
                f"{self.span[0]:.4f} to {self.span[1]:.4f})")

    def _nmax(self, nmax):
        if nmax is None:
            return -1
        n = _whole_value("nmax", nmax, 0, _INT_MAX)
        if n < self.nmin:
            raise ValueError(f"nmax: {n} is below the model's lowest degree {self.nmin}")
        return n

    def _deriv(self, deriv):
        if deriv is None:  # ChaosMagPy's spelling of the default
            return 0
        d = _whole_value("deriv", deriv, 0, _INT_MAX)
        if not (d < self.order or self.timeless):
            raise ValueError(f"deriv: {d}: the model's splines are of order {self.order} "
                             f"(derivatives 0 to {self.order - 1})")
        return d

    @staticmethod
    def _threads(threads):
        if threads is None:
            why = _zavik.thread_setting_problem()
            if why:
                raise ValueError(why)
            return 0
        return _whole_value("threads", threads, 1, _INT_MAX)

    def synth_coeffs(self, time, nmax=None, deriv=0, extrapolate=None):
        """Gauss coefficients (or their deriv-th time derivatives, per
        year^deriv) at the reference radius at MJD2000 times: an array of
        shape time.shape + (nmax(nmax+2),), in the order g10, g11, h11, g20,
        g21, h21, ... (degrees below nmin are 0).

        extrapolate: what a time outside the span gives. None, False or
        'off' (the default): ValueError naming the span, where ChaosMagPy's
        default is 'linear'; 'linear', 'quadratic', 'cubic': the Taylor
        expansion at the nearer end to that order; 'constant': the value at
        that end; 'spline' or True: the end polynomials of the splines
        continued."""
        t = _np.asarray(to_mjd2000(time), dtype=float)
        _finite("time", t)
        out = _zavik.gauss(self._m, _np.ascontiguousarray(t.ravel()), self._nmax(nmax), self._deriv(deriv),
                           _extrapolation(extrapolate))
        return GaussCoefficients(out.reshape(t.shape + (out.shape[-1],)), reference_radius=self.radius)

    def _geocentric(self, time, radius, theta, phi, nmax, deriv, threads, extrapolate=None):
        t, r, th, ph = _broadcast(time=_np.asarray(to_mjd2000(time), dtype=float), radius=_np.asarray(radius, dtype=float),
                                  theta=_np.asarray(theta, dtype=float), phi=_np.asarray(phi, dtype=float))
        for name, a in (("time", t), ("radius", r), ("theta", th), ("phi", ph)):
            _finite(name, a)
        if _np.any(r <= 0):
            raise ValueError("radius: values not above 0 km")
        if _np.any((th < 0) | (th > 180)):
            raise ValueError("theta: co-latitudes outside 0 to 180 degrees")
        flat = [_np.ascontiguousarray(a.ravel()) for a in (t, r, th, ph)]
        x, y, z = _zavik.field(self._m, *flat, self._nmax(nmax), self._deriv(deriv), _extrapolation(extrapolate),
                               self._threads(threads))
        return x.reshape(t.shape), y.reshape(t.shape), z.reshape(t.shape)

    def synth_values(self, time, radius, theta, phi, nmax=None, deriv=0, grid=False, threads=None, extrapolate=None):
        """(B_radius, B_theta, B_phi) in nT (per year^deriv) at MJD2000 times,
        radii (km), co-latitudes theta and longitudes phi (degrees), with
        NumPy broadcasting.

        grid=True takes theta and phi as the axes of a grid: the result has
        the shape broadcast(time, radius) + (theta.size, phi.size). With a
        scalar time and radius this is the grid engine (circles of latitude),
        many times faster than point by point. Unlike ChaosMagPy, which
        broadcasts array times against the grid, array times or radii add
        their own leading axes: synth_values([t1, t2], 6371.2, theta, phi,
        grid=True) has the shape (2, theta.size, phi.size).

        threads: threads of the engine (default ZAVIK_THREADS, else the CPUs
        the process may use). extrapolate: as synth_coeffs."""
        theta = _np.asarray(theta, dtype=float)
        phi = _np.asarray(phi, dtype=float)
        if grid:
            t = _np.asarray(to_mjd2000(time), dtype=float)
            r = _np.asarray(radius, dtype=float)
            if t.ndim == 0 and r.ndim == 0 and _extrapolation(extrapolate) == 0:
                return self._grid_values(float(t), float(r), theta, phi, nmax, deriv, threads)
            theta, phi = theta.ravel()[:, None], phi.ravel()[None, :]
            time, radius = t[..., None, None], r[..., None, None]
        x, y, z = self._geocentric(time, radius, theta, phi, nmax, deriv, threads, extrapolate)
        return -z, -x, y

    def _grid_values(self, t, r, theta, phi, nmax, deriv, threads):
        """synth_values on the grid theta x phi at one time and radius, by
        the grid engine."""
        th, ph = theta.ravel(), phi.ravel()
        for name, a in (("time", _np.asarray(t)), ("radius", _np.asarray(r)), ("theta", th), ("phi", ph)):
            _finite(name, a)
        if not r > 0:
            raise ValueError("radius: values not above 0 km")
        if _np.any((th < 0) | (th > 180)):
            raise ValueError("theta: co-latitudes outside 0 to 180 degrees")
        x, y, z = _zavik.grid(self._m, t, _np.ascontiguousarray(90.0 - th), _np.ascontiguousarray(ph), False, r, 0.0,
                              self._nmax(nmax), self._deriv(deriv), self._threads(threads))
        return -z, -x, y

    def field(self, time, lat, lon, height=0.0, geodetic=True, deriv=0, nmax=None, threads=None, extrapolate=None):
        """X (north), Y (east), Z (down) in nT (per year^deriv). Geodetic:
        latitude and longitude on the WGS84 ellipsoid, height in km above it,
        the field in the geodetic frame; geodetic=False: geocentric latitude
        and height read as the radius in km. Times: MJD2000 days,
        numpy.datetime64, datetime or ISO text."""
        t, la, lo, h = _broadcast(time=_np.asarray(to_mjd2000(time), dtype=float), lat=_np.asarray(lat, dtype=float),
                                  lon=_np.asarray(lon, dtype=float), height=_np.asarray(height, dtype=float))
        for name, a in (("time", t), ("lat", la), ("lon", lo), ("height", h)):
            _finite(name, a)
        if _np.any((la < -90) | (la > 90)):
            raise ValueError("lat: latitudes outside -90 to 90 degrees")
        if not geodetic:
            return self._geocentric(t, h, 90.0 - la, lo, nmax, deriv, threads, extrapolate)
        r, th, cd, sd = _zavik.geodetic_to_geocentric(*[_np.ascontiguousarray(a.ravel()) for a in (la, lo, h)])
        x, y, z = self._geocentric(t.ravel(), r, th, lo.ravel(), nmax, deriv, threads, extrapolate)
        xg = x * cd + z * sd
        zg = z * cd - x * sd
        return xg.reshape(t.shape), y.reshape(t.shape), zg.reshape(t.shape)

    def grid(self, time, step=1.0, radius=EARTH_RADIUS_KM, height=None, deriv=0, region=(-180.0, 180.0, -90.0, 90.0),
             registration="gridline", nmax=None, threads=None):
        """The field on a regular grid as an xarray.Dataset with the
        variables and attributes of a `zavik grid` NetCDF file (X Y Z H F D I,
        or X Y Z F for derivatives); .to_netcdf() writes it. height (km
        above WGS84) instead of radius gives a geodetic grid."""
        import xarray as xr

        w, e, s, n = (float(v) for v in region)
        if not (-90 <= s < n <= 90 and w < e and e - w <= 360):
            raise ValueError(f"region: {region!r} out of range (-90 <= S < N <= 90, W < E, at most 360 degrees)")
        if not step > 0:
            raise ValueError(f"step: {step!r} is not above 0")
        if registration not in ("gridline", "pixel"):
            raise ValueError(f"registration: 'gridline' or 'pixel', not {registration!r}")
        pixel = registration == "pixel"

        def axis(a, b):
            cells = (b - a) / step
            whole = round(cells)
            if whole < 1 or abs(cells - whole) > 1e-9 * max(1, whole):
                raise ValueError(f"step: {step} degrees does not divide the region {region!r}")
            if pixel:
                return a + (_np.arange(whole) + 0.5) * step
            nodes = a + _np.arange(whole + 1) * step
            nodes[-1] = b
            return nodes

        lon, lat = axis(w, e), axis(s, n)
        t = _np.asarray(to_mjd2000(time), dtype=float)
        if t.ndim != 0:
            raise ValueError(f"time: a grid is of one epoch, not of {t.size} times")
        mjd = float(t)
        _finite("time", t)
        geodetic = height is not None
        deriv = self._deriv(deriv)
        threads = self._threads(threads)
        x, y, z = _zavik.grid(self._m, mjd, lat, lon, geodetic, float(radius), float(height or 0.0), self._nmax(nmax),
                              deriv, threads)
        shape = x.shape
        # The elements as the command's grid files compute them, to the bit.
        columns = _zavik.grid_element_values(deriv, x.ravel(), y.ravel(), z.ravel(), threads)
        data = {}
        # actual_range as in the command's files: GMT reads it as the grid's range.
        for (name, long_name, units), column in zip(_zavik.grid_elements(deriv), columns):
            v = column.reshape(shape)
            data[name] = (("lat", "lon"), v, {"units": units, "long_name": long_name,
                                              "actual_range": _np.array([_np.min(v), _np.max(v)])})
        epoch_text = time if isinstance(time, str) else repr(float(mjd))
        attrs = _zavik.grid_attributes(self._m, self._path, epoch_text, mjd, geodetic, float(radius), float(height or 0.0),
                                       int(deriv), pixel)
        if nmax is not None and int(nmax) < self.nmax:  # a truncated sum says so
            attrs.update(nmin=self.nmin, nmax=int(nmax), model_nmax=self.nmax)
        coords = {"lat": ("lat", lat, {"units": "degrees_north", "long_name": "latitude", "standard_name": "latitude",
                                       "actual_range": _np.array([lat[0], lat[-1]])}),
                  "lon": ("lon", lon, {"units": "degrees_east", "long_name": "longitude", "standard_name": "longitude",
                                       "actual_range": _np.array([lon[0], lon[-1]])})}
        return xr.Dataset(data, coords=coords, attrs=attrs)

    def residuals(self, ds, mean=None, sv=False, nmax=None, threads=None, declination_base=None):
        """Observed, model and residual (observed minus model) values of an
        observatory Dataset from read_iaga2002: the model at the station
        (geodetic latitude, longitude and the elevation as height) and the
        record times, in the geodetic frame. Variables X, X_model, X_res
        and so on for each of X Y Z F H D the file gives (nT; D in
        degrees). mean: "hour", "day", "month" or "year" for calendar means
        of the records (a mean needs 90% of its period's values; a mean
        left out is NaN, and the count is in the attribute means_left_out,
        per component in means_left_out_by_component), the count of values
        in each mean as X_n and so on, the times the centroids of the
        periods' samples (HH:29:30 for hourly means of minute values, as
        published hourly and daily products are stamped). sv=True: the observatory's
        secular variation as zavik residuals --sv gives it, the annual
        differences of monthly means (nT/yr) beside the model's rate at the
        centre times: dX, dX_model, dX_res, dY ..., dZ ...; a Dataset that
        zavik.fit takes as sv data. declination_base: the baseline
        declination (degrees east) of a file whose D or E is relative to one
        and that does not give it (a DECBAS comment); without it X, Y and D
        of such a file are left out, with a warning."""
        _observatory_dataset(ds, "ds")
        a = ds.attrs
        components = list(a["components"])
        mjd = _dataset_mjd(ds)
        values = _np.stack([ds[c].values if c in ds else _np.full(mjd.size, _np.nan) for c in components], axis=1)
        frame = _frame_of(a, declination_base)
        given, geographic, why = _zavik.observatory_provides(*frame)
        if why:
            import warnings
            warnings.warn(f"{a.get('station', '?')}: {why}", stacklevel=2)
        if not geographic:
            raise ValueError(f"{a.get('station', '?')}: the components {''.join(c for c in components if c != 'NUL')} "
                             f"(orientation {a.get('orientation', '?')!r}) are not geographic: "
                             "X, Y, Z need XYZ, HDZ or HEZ")
        lat, lon, height = _station_place(a)
        x, y, z = self.field(mjd, lat, lon, height, nmax=nmax, threads=threads)
        x, y, z = (_np.ascontiguousarray(_np.broadcast_to(v, mjd.shape), dtype=float) for v in (x, y, z))
        observed, model, residual = _zavik.observatory_values(*frame, _np.ascontiguousarray(values), x, y, z)
        names = _zavik.observatory_names()
        attrs = dict(a, model=self._path)
        times = mjd
        if sv:
            if mean is not None:
                raise ValueError("sv forms monthly means itself: give mean or sv, not both")
            interval = _zavik.sampling_interval(_np.ascontiguousarray(mjd), float(a.get("interval_s", 0.0)))
            months, means, left = _zavik.observatory_means("month", interval, _np.ascontiguousarray(mjd),
                                                           _np.ascontiguousarray(observed[:, :3]))[:3]
            times, rates = _zavik.annual_differences(months, means)
            dx, dy, dz = self.field(times, lat, lon, height, deriv=1,
                                    nmax=nmax, threads=threads)
            import xarray as xr
            data = {}
            for k, (name, model_rate) in enumerate(zip("XYZ", (dx, dy, dz))):
                if not given[k]:
                    continue
                rate = rates[:, k]
                data["d" + name] = ("time", rate, {"units": "nT/yr", "long_name": f"observed d{name}/dt"})
                data["d" + name + "_model"] = ("time", _np.where(_np.isnan(rate), _np.nan, model_rate),
                                               {"units": "nT/yr", "long_name": f"model d{name}/dt"})
                data["d" + name + "_res"] = ("time", rate - model_rate,
                                             {"units": "nT/yr", "long_name": f"d{name}/dt observed minus model"})
            attrs["means_left_out"] = int(left)
            attrs["sv"] = "annual differences of monthly means"
            return xr.Dataset(data, coords={"time": _mjd_datetime(times)}, attrs=attrs)
        if mean is not None:
            pairs = _np.empty((mjd.size, 2 * len(names)))
            pairs[:, 0::2] = observed
            pairs[:, 1::2] = model
            interval = _zavik.sampling_interval(_np.ascontiguousarray(mjd), float(a.get("interval_s", 0.0)))
            times, means, left, counts, left_by = _zavik.observatory_means(str(mean), interval,
                                                                           _np.ascontiguousarray(mjd), pairs)
            observed, model = means[:, 0::2], means[:, 1::2]
            counts = counts[:, 0::2]
            residual = observed - model
            d = names.index("D")
            residual[:, d] = _np.remainder(residual[:, d] + 180.0, 360.0) - 180.0
            attrs["means_left_out"] = int(left) // 2
            attrs["means_left_out_by_component"] = {n: int(left_by[2 * k]) for k, n in enumerate(names) if given[k]}
            attrs["mean"] = str(mean)
        import xarray as xr
        data = {}
        for k, name in enumerate(names):
            if not given[k]:
                continue
            unit = "degrees" if name == "D" else "nT"
            data[name] = ("time", observed[:, k], {"units": unit, "long_name": f"observed {name}"})
            data[name + "_model"] = ("time", model[:, k], {"units": unit, "long_name": f"model {name}"})
            data[name + "_res"] = ("time", residual[:, k], {"units": unit, "long_name": f"{name} observed minus model"})
            if mean is not None:
                data[name + "_n"] = ("time", counts[:, k], {"long_name": f"values of {name} in the mean"})
        return xr.Dataset(data, coords={"time": _mjd_datetime(times)}, attrs=attrs)

    def to_shc(self, path, comment=None):
        """Writes the model as an SHC file (the breaks at the knots, order-1
        samples per interval, numbers in the shortest form that reads back
        to the same double), which zavik and ChaosMagPy read back to the
        same spline. comment: text for the file's leading comment lines.
        The file appears whole or not at all."""
        text = _zavik.shc_text(self._m, comment if comment is not None else f"model {self._path}")
        path = _os.fspath(path)
        folder = _os.path.dirname(_os.path.abspath(path))
        import tempfile
        fd, temporary = tempfile.mkstemp(prefix=".zavik-", suffix=".shc", dir=folder)
        try:
            with _os.fdopen(fd, "w") as f:
                f.write(text)
            _os.replace(temporary, path)
        except BaseException:
            try:
                _os.unlink(temporary)
            except OSError:
                pass
            raise


def _from_state(state, path):
    return _wrap(_zavik.model_from_state(*state), path)


def _wrap(model, path):
    m = Model.__new__(Model)
    m._m = model
    m._path = path
    return m


def elements(X, Y, Z, dX=None, dY=None, dZ=None):
    """H, F (nT), declination D = atan2(Y, X) and inclination I = atan2(Z, H)
    (degrees), by the formulas of the zavik command's output (to the bit).
    Given the rates dX, dY, dZ as well: H, F, D, I and their rates dH, dF
    (nT/yr), dD, dI (deg/yr). Arguments broadcast."""
    given = (X, Y, Z) if dX is None else (X, Y, Z, dX, dY, dZ)
    arrays = _np.broadcast_arrays(*[_np.asarray(a, dtype=float) for a in given])
    shape = arrays[0].shape
    flat = [_np.ascontiguousarray(a.ravel()) for a in arrays]

    def shaped(values):
        return tuple(v.reshape(shape)[()] if shape == () else v.reshape(shape) for v in values)

    fixed = shaped(_zavik.elements(*flat[:3]))
    if dX is None:
        return fixed
    return fixed + shaped(_zavik.element_rates(*flat))


ELEMENTS = tuple(name for name, _, _ in _zavik.field_elements())  # X Y Z H F D I, the order of every output


def _degree_of(count, nmin, name):
    """The highest degree of `count` Gauss coefficients from degree nmin."""
    nmax = int(round(_math.sqrt(count + nmin * nmin) - 1))
    if nmax < nmin or nmax * (nmax + 2) - (nmin - 1) * (nmin + 1) != count:
        raise ValueError(f"{name}: {count} is not the number of Gauss coefficients of degrees {nmin} to any n")
    return nmax


def _points(radius, theta, phi, grid):
    r, th, ph = (_np.asarray(a, dtype=float) for a in (radius, theta, phi))
    if grid:
        th, ph = th.ravel()[:, None], ph.ravel()[None, :]
    r, th, ph = _broadcast(radius=r, theta=th, phi=ph)
    for name, a in (("radius", r), ("theta", th), ("phi", ph)):
        _finite(name, a)
    if _np.any(r <= 0):
        raise ValueError("radius: values not above 0 km")
    if _np.any((th < 0) | (th > 180)):
        raise ValueError("theta: co-latitudes outside 0 to 180 degrees")
    return r, th, ph


class GaussCoefficients(_np.ndarray):
    """Gauss coefficients (nT, or nT/yr^k) along the last axis, in the order
    g10, g11, h11, g20, ..., with the reference radius they are given at
    (reference_radius, km): what Model.synth_coeffs returns. Arithmetic
    and slicing keep the radius, so that a difference of two models'
    coefficients is still known to be at it; synth_values and
    power_spectrum read it."""

    def __new__(cls, values, reference_radius):
        obj = _np.asarray(values, dtype=float).view(cls)
        obj.reference_radius = float(reference_radius)
        return obj

    def __array_finalize__(self, obj):
        self.reference_radius = getattr(obj, "reference_radius", None)

    def __reduce__(self):
        return (GaussCoefficients, (_np.asarray(self), self.reference_radius))


def _reference_radius(coeffs, reference_radius):
    """The radius (km) coefficients are given at: reference_radius when
    given, else the one they carry (GaussCoefficients), else 6371.2 km, the
    radius of SHC files; ValueError when the two that are given differ."""
    carried = getattr(coeffs, "reference_radius", None)
    if reference_radius is None:
        return EARTH_RADIUS_KM if carried is None else carried
    if not (_np.ndim(reference_radius) == 0 and _math.isfinite(float(reference_radius)) and float(reference_radius) > 0):
        raise ValueError(f"reference_radius: {reference_radius!r} is not a radius in km above 0")
    if carried is not None and float(reference_radius) != carried:
        raise ValueError(f"reference_radius: {float(reference_radius)} km, but the coefficients are given at "
                         f"{carried} km")
    return float(reference_radius)


def synth_values(coeffs, radius, theta, phi, nmax=None, nmin=1, grid=False, *, reference_radius=None):
    """(B_radius, B_theta, B_phi) in nT of raw Gauss coefficients (model
    differences, own inversions), as ChaosMagPy's model_utils.synth_values:
    coeffs of shape (..., N) in the order g(nmin,0), g(nmin,1), h(nmin,1),
    ..., broadcast with the points (radius km, co-latitude theta and
    longitude phi in degrees; grid=True takes theta and phi as the axes of
    a grid). nmax (default: from N) truncates the sum. reference_radius
    (km): the radius the coefficients are given at; by default the one
    GaussCoefficients carry (Model.synth_coeffs), else 6371.2 km."""
    a = _reference_radius(coeffs, reference_radius)
    c = _np.asarray(coeffs, dtype=float)
    if c.ndim == 0:
        raise ValueError("coeffs: an array of Gauss coefficients along its last axis")
    nmin = _whole_value("nmin", nmin, 1, 2800)
    top = _degree_of(c.shape[-1], nmin, "coeffs")
    if nmax is not None:
        top = min(top, _whole_value("nmax", nmax, nmin, _INT_MAX))
    r, th, ph = _points(radius, theta, phi, grid)
    try:
        shape = _np.broadcast_shapes(c.shape[:-1], r.shape)
    except ValueError as e:
        raise ValueError(f"shapes do not broadcast: coeffs {c.shape}, points {r.shape}") from e
    full = _np.zeros(c.shape[:-1] + (top * (top + 2),))
    first = (nmin - 1) * (nmin + 1)
    full[..., first:] = c[..., :top * (top + 2) - first]
    rows = full.reshape(1, -1) if c.ndim == 1 else _np.broadcast_to(full, shape + full.shape[-1:]).reshape(-1, full.shape[-1])
    flat = [_np.ascontiguousarray(_np.broadcast_to(a, shape).ravel()) for a in (r, th, ph)]
    x, y, z = _zavik.synthesize(_np.ascontiguousarray(rows), top, a, *flat)
    return -z.reshape(shape), -x.reshape(shape), y.reshape(shape)


def design_gauss(radius, theta, phi, nmax, nmin=1):
    """The design matrices (A_radius, A_theta, A_phi) of the Gauss
    coefficients g(nmin,0), g(nmin,1), h(nmin,1), ... to nmax at the
    reference radius 6371.2 km, as ChaosMagPy's model_utils.design_gauss:
    each of shape (number of points, number of coefficients), the points
    the broadcast of radius (km), theta and phi (degrees), in C order. A row
    times the coefficients is the component."""
    nmin = _whole_value("nmin", nmin, 1, 999)
    nmax = _whole_value("nmax", nmax, nmin, 999)
    r, th, ph = _points(radius, theta, phi, False)
    flat = [_np.ascontiguousarray(a.ravel()) for a in (r, th, ph)]
    dx, dy, dz = _zavik.design_gauss(nmin, nmax, EARTH_RADIUS_KM, *flat)
    return -dz, -dx, dy


def power_spectrum(coeffs, radius=EARTH_RADIUS_KM, reference_radius=None, nmax=None):
    """Lowes-Mauersberger spectrum R_n = (n+1) (a/r)^(2n+4) sum_m (g^2 + h^2)
    for n = 1..nmax of Gauss coefficients in the order g10, g11, h11, ...
    (the last axis), given at reference_radius a (km; by default the radius
    GaussCoefficients carry, else 6371.2 km), at radius r (km)."""
    reference_radius = _reference_radius(coeffs, reference_radius)
    for name, value in (("radius", radius), ("reference_radius", reference_radius)):
        if not (_np.ndim(value) == 0 and _math.isfinite(float(value)) and float(value) > 0):
            raise ValueError(f"{name}: {value!r} is not a radius in km above 0")
    c = _np.asarray(coeffs, dtype=float)
    if c.ndim == 0:
        raise ValueError("coeffs: an array of Gauss coefficients along its last axis")
    top = int(round(_np.sqrt(c.shape[-1] + 1) - 1))
    if top * (top + 2) != c.shape[-1]:
        raise ValueError(f"coeffs: {c.shape[-1]} is not n(n+2) coefficients for any degree n")
    if nmax is not None:
        top = min(top, _whole_value("nmax", nmax, 1, _INT_MAX))
    out = _np.empty(c.shape[:-1] + (top,))
    for n in range(1, top + 1):
        block = c[..., n * n - 1:n * n + 2 * n]
        out[..., n - 1] = (n + 1) * (reference_radius / radius) ** (2 * n + 4) * _np.sum(block * block, axis=-1)
    return out


# -- model fits ---------------------------------------------------------------

# The fit's components (rows of its residuals) and ChaosMagPy's spherical
# components: B_radius = -Z, B_theta = -X, B_phi = Y.
_FIT_ROWS = {"X": 0, "Y": 1, "Z": 2, "F": 3, "dX": 4, "dY": 5, "dZ": 6}
_SPHERICAL = (("B_radius", "Z", -1.0), ("B_theta", "X", -1.0), ("B_phi", "Y", 1.0), ("F", "F", 1.0))


class FitResult:
    """A fitted model and how it fits its data.

    model: the Model; residuals and weights: dicts of the components given
    (B_radius, B_theta, B_phi, F), observed minus model (nT) and the final
    Huber weight, shaped as the records (NaN where a record has no datum);
    misfits: per component, count, rms, weighted_rms and mean residual (nT);
    iterations: solutions of the normal equations; span: the knots' span
    (MJD2000 days); biases: (station, component, bias, standard error) of
    the observatories (nT; X, Y, Z in each station's geodetic frame, and F),
    as zavik fit reports them."""

    def __init__(self, model, residuals, weights, misfits, iterations, span, biases=()):
        self.biases = list(biases)
        self.model = model
        self.residuals = residuals
        self.weights = weights
        self.misfits = misfits
        self.iterations = iterations
        self.span = span

    def __repr__(self):
        parts = ", ".join(f"{k} rms {v['rms']:.4g} nT" for k, v in self.misfits.items())
        return f"zavik.FitResult({self.model.nmin}-{self.model.nmax}, {self.iterations} iterations: {parts})"


def _fit_options(nmax, nmin, order, knot_step, knots, span, lambda_t, smooth_deriv, lambda_end, lambda_s, huber,
                 max_iter, threads, time_range):
    """The fit's options as the engine takes them, and its span in MJD2000
    days. time_range: (first, last) time of the records, for a span not
    given."""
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
        breaks = _np.asarray(knots, dtype=float).ravel()
        if breaks.size < 2 or not _np.all(_np.isfinite(breaks)) or not _np.all(_np.diff(breaks) > 0):
            raise ValueError("knots: at least two increasing MJD2000 days")
        years = breaks / 365.25
        full = _np.concatenate([_np.full(order - 1, years[0]), years, _np.full(order - 1, years[-1])])
        first, last = float(breaks[0]), float(breaks[-1])
        if span is not None:
            first, last = max(first, float(span[0])), min(last, float(span[1]))
    else:
        if span is not None:
            if len(span) != 2 or not float(span[0]) < float(span[1]):
                raise ValueError(f"span: {span!r} is not a pair of MJD2000 days (first, last)")
            first, last = float(span[0]), float(span[1])
        else:
            first, last = time_range
            if not last > first:
                last = first + 1.0
        if not (_np.ndim(knot_step) == 0 and float(knot_step) > 0):
            raise ValueError(f"knot_step: {knot_step!r} is not a number of years above 0")
        full = _zavik.fit_knots(first, last, float(knot_step), order)
        if span is None:
            last = float(full[-1]) * 365.25
    options = {"nmin": nmin, "nmax": nmax, "order": order, "knots": _np.asarray(full, dtype=float),
               "lambda_t": float(lambda_t), "smooth_deriv": smooth_deriv, "lambda_end": float(lambda_end),
               "lambda_s": float(lambda_s), "huber": float(huber), "max_iter": max_iter,
               "threads": 0 if threads is None else _whole_value("threads", threads, 1, _INT_MAX)}
    if threads is None:
        Model._threads(None)
    return options, (first, last)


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
    if _np.any(flat["radius"] <= 0):
        raise ValueError("radius: values not above 0 km")
    if _np.any((flat["theta"] < 0) | (flat["theta"] > 180)):
        raise ValueError("theta: co-latitudes outside 0 to 180 degrees")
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
    return FitResult(_wrap(raw["model"], "fit"), residuals, weights, misfits, raw["iterations"], span,
                     [tuple(b) for b in raw["biases"]])


def _observatory_records(datasets, rates=(), declination_base=None):
    """Observatory Datasets (read_iaga2002) as the engine's records: X, Y, Z
    in the geocentric frame at the station, F, and a station index each;
    then the secular variation of Datasets from Model.residuals(ds,
    sv=True), marked as rates, with no station (no bias)."""
    names, parts = [], []
    for ds in datasets:
        _observatory_dataset(ds, "observatories")
        a = ds.attrs
        components = list(a["components"])
        frame = _frame_of(a, declination_base)
        given, geographic, why = _zavik.observatory_provides(*frame)
        if why:
            import warnings
            warnings.warn(f"{a.get('station', '?')}: {why}", stacklevel=3)
        if not geographic:
            raise ValueError(f"{a.get('station', '?')}: the components are not geographic (orientation "
                             f"{a.get('orientation', '?')!r})")
        mjd = _dataset_mjd(ds)
        values = _np.ascontiguousarray(_np.stack([ds[c].values if c in ds else _np.full(mjd.size, _np.nan)
                                                  for c in components], axis=1))
        zero = _np.zeros(mjd.size)
        observed = _zavik.observatory_values(*frame, values, zero, zero, zero)[0]
        x, y, z, f = (observed[:, k] for k in range(4))
        r, th, cd, sd = _zavik.geodetic_to_geocentric(*[_np.array([v]) for v in _station_place(a)])
        if a["station"] not in names:
            names.append(a["station"])
        n = mjd.size
        parts.append({"mjd": mjd, "radius": _np.full(n, r[0]), "colat": _np.full(n, th[0]),
                      "lon": _np.full(n, float(a["longitude"])), "x": x, "y": y, "z": z, "f": f,
                      "cos_delta": _np.full(n, cd[0]), "sin_delta": _np.full(n, sd[0]),
                      "station": _np.full(n, float(names.index(a["station"])))})
    for ds in rates:
        a = getattr(ds, "attrs", None)
        if not isinstance(a, dict) or "sv" not in a:
            raise TypeError(f"sv: Datasets of Model.residuals(ds, sv=True), not {type(ds).__name__}")
        mjd = _dataset_mjd(ds)
        n = mjd.size
        nan = _np.full(n, _np.nan)
        dx, dy, dz = (ds[v].values if v in ds else nan for v in ("dX", "dY", "dZ"))
        r, th, cd, sd = _zavik.geodetic_to_geocentric(*[_np.array([v]) for v in _station_place(a)])
        parts.append({"mjd": mjd, "radius": _np.full(n, r[0]), "colat": _np.full(n, th[0]),
                      "lon": _np.full(n, float(a["longitude"])), "x": dx, "y": dy, "z": dz, "f": nan,
                      "cos_delta": _np.full(n, cd[0]), "sin_delta": _np.full(n, sd[0]),
                      "station": _np.full(n, -1.0), "rate": _np.ones(n)})
    for p in parts:
        p.setdefault("rate", _np.zeros(p["mjd"].size))
    out = {k: _np.concatenate([p[k] for p in parts]) for k in parts[0]}
    return out, names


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


def _in_span(data, span):
    keep = (data["mjd"] >= span[0]) & (data["mjd"] <= span[1])
    skipped = int(keep.size - _np.count_nonzero(keep))
    if skipped:
        import warnings
        warnings.warn(f"{skipped} records outside the span {span[0]} to {span[1]} (MJD2000) left out", stacklevel=3)
    return keep


def fit(time, radius, theta, phi, *, B_radius=None, B_theta=None, B_phi=None, F=None, sigma=None, nmax, nmin=1,
        order=6, knot_step=0.5, knots=None, span=None, lambda_t=0.0, smooth_deriv=3, lambda_end=0.0, lambda_s=0.0,
        huber=1.5, max_iter=20, start=None, threads=None, observatories=None, sv=None, declination_base=None):
    """A spline model fitted to records of the field, as zavik fit makes it.

    Records: MJD2000 days, radius (km), co-latitude theta and longitude phi
    (degrees, geocentric), and any of the spherical components B_radius,
    B_theta, B_phi and the intensity F (nT; NaN marks a missing datum), all
    broadcast together. sigma: standard deviations in nT, a scalar, an
    array of the records' shape, or a dict by component (default 1 nT).
    The model: degrees nmin..nmax, B-splines of `order` in time on knots
    every knot_step years (365.25 days) over span (a pair of MJD2000 days;
    default the records', widened to whole steps), or on the given knots
    (MJD2000 days of the breaks). Regularisation at the core surface:
    lambda_t on the smooth_deriv-th time derivative of B_r, lambda_end on
    its second derivative at the span's ends, lambda_s on B_r itself.
    huber: Huber's constant (None or 'off': plain least squares); F is
    linearised about the current model (start: a Model to begin from,
    needed for F alone). Records outside the span are left out, with a
    warning. observatories: Datasets from read_iaga2002 (1 nT standard
    deviations), fitted with a constant bias per station and component, in
    each station's geodetic frame (X and Y only where the frame is known:
    declination_base, degrees east, for files whose D or E is relative to a
    baseline they do not give); sv:
    Datasets of Model.residuals(ds, sv=True), the stations' secular
    variation (nT/yr, 1 nT/yr standard deviations, no bias), fitted through
    the splines' first derivative. Returns a FitResult."""
    data, shape, components = _fit_records(time, radius, theta, phi, B_radius, B_theta, B_phi, F, sigma)
    obs, names = (_observatory_records(observatories or [], sv or [], declination_base) if observatories or sv
                  else (None, []))
    t = data["mjd"] if obs is None else _np.concatenate([data["mjd"], obs["mjd"]])
    options, span = _fit_options(nmax, nmin, order, knot_step, knots, span, lambda_t, smooth_deriv, lambda_end,
                                 lambda_s, huber, max_iter, threads, (float(t.min()), float(t.max())) if t.size else (0.0, 1.0))
    keep = _in_span(data, span)
    if start is not None and not isinstance(start, Model):
        raise ValueError("start: a zavik.Model")
    records = _select(data, keep)
    if obs is not None:
        inside = (obs["mjd"] >= span[0]) & (obs["mjd"] <= span[1])
        records = _join_records(records, _select(obs, inside), names)
    try:
        raw = _zavik.fit_model(records, options, None if start is None else start._m)
    except ValueError as e:
        raise ValueError(_python_spelling(str(e))) from None
    return _fit_result(raw, shape, keep, components, span)


def _python_spelling(message):
    """The library's remedies in zavik.fit's arguments."""
    for words, argument in (("a starting model", " (start=Model)"),
                            ("temporal or spatial regularisation", " (lambda_t=, lambda_s=)")):
        at = message.find(words)
        if at >= 0:
            message = message[:at + len(words)] + argument + message[at + len(words):]
    return message


# -- observatory data ---------------------------------------------------------

_EPOCH = _np.datetime64("2000-01-01T00:00:00.000", "ms")


def _mjd_datetime(mjd):
    return _EPOCH + _np.round(_np.asarray(mjd, dtype=float) * 86400000.0).astype("timedelta64[ms]")


def _dataset_mjd(ds):
    return (ds["time"].values.astype("datetime64[ms]") - _EPOCH) / _np.timedelta64(1, "D")


_UNITS = {"D": "degrees", "NUL": None}


def _path_argument(path, name):
    """A file path given as str or os.PathLike (of str), else TypeError
    naming the argument."""
    if isinstance(path, _os.PathLike):
        path = _os.fspath(path)
    if not isinstance(path, str):
        raise TypeError(f"{name}: a path as str or os.PathLike, not {type(path).__name__}")
    return path


def _frame_of(attrs, declination_base):
    """The arguments that name a file's set in its frame: components, data
    type, comments and the declination baseline (NaN: the file's own)."""
    base = _np.nan if declination_base is None else float(declination_base)
    if declination_base is not None and not -180.0 <= base <= 360.0:
        raise ValueError("declination_base: not a declination in -180 to 360 degrees")
    comments = attrs.get("comments", "")
    comments = comments.split("\n") if isinstance(comments, str) else list(comments)
    return list(attrs["components"]), str(attrs.get("data_type", "")), comments, base


def _observatory_dataset(ds, name):
    """TypeError naming the argument unless ds is a Dataset of read_iaga2002."""
    attrs = getattr(ds, "attrs", None)
    if not isinstance(attrs, dict) or "components" not in attrs or not hasattr(ds, "data_vars"):
        raise TypeError(f"{name}: an xarray.Dataset of zavik.read_iaga2002, not {type(ds).__name__}")


def _station_place(attrs):
    """The station's geodetic latitude, longitude (degrees) and height (km,
    its elevation) from a Dataset's attributes; ValueError naming what the
    file's header did not give."""
    missing = [label for key, label in (("latitude", "Geodetic Latitude"), ("longitude", "Geodetic Longitude"),
                                        ("elevation", "Elevation")) if not _np.isfinite(float(attrs.get(key, _np.nan)))]
    if missing:
        raise ValueError(f"{attrs.get('station', '?')}: the header gives no {', '.join(missing)} of the station, "
                         "which the model's field there needs")
    return float(attrs["latitude"]), float(attrs["longitude"]), float(attrs["elevation"]) / 1000.0


def read_iaga2002(path_or_paths):
    """An IAGA-2002 file (or several of one station, joined in the order
    given) as an xarray.Dataset: time as datetime64, the reported
    components as variables (nT; D in degrees, from the file's minutes of
    arc; missing and not-recorded values NaN), the header in the
    attributes: station (IAGA code), station_name, latitude, longitude
    (geodetic, degrees east 0..360), elevation (m), reported, orientation,
    data_type, interval_type, interval_s, source, comments, components,
    files."""
    if isinstance(path_or_paths, (str, bytes, _os.PathLike)):
        paths = [path_or_paths]
    else:
        try:
            paths = list(path_or_paths)
        except TypeError:
            raise TypeError(f"path_or_paths: a path or a list of paths, not {type(path_or_paths).__name__}") from None
    if not paths:
        raise ValueError("no files to read")
    parts = _zavik.read_iaga2002([_path_argument(p, "path_or_paths") for p in paths])
    first = parts[0]
    for p, path in zip(parts[1:], paths[1:]):
        if p["iaga_code"] != first["iaga_code"]:
            raise ValueError(f"{_os.fspath(path)}: station {p['iaga_code']!r}, not {first['iaga_code']!r}: "
                             "read the files of one station at a time")
        if list(p["components"]) != list(first["components"]):
            raise ValueError(f"{_os.fspath(path)}: components {''.join(p['components'])}, not "
                             f"{''.join(first['components'])}")
    mjd = _np.concatenate([p["mjd"] for p in parts])
    values = _np.concatenate([p["values"] for p in parts], axis=0)
    import xarray as xr
    data = {}
    for k, c in enumerate(first["components"]):
        if c == "NUL" or c in data:
            continue
        unit = _UNITS.get(c, "nT")
        data[c] = ("time", values[:, k], {"units": unit, "long_name": f"{first['iaga_code']} {c}"})
    attrs = {"station": first["iaga_code"], "station_name": first["station_name"], "latitude": first["latitude"],
             "longitude": first["longitude"], "elevation": first["elevation"], "reported": first["reported"],
             "orientation": first["orientation"], "data_type": first["data_type"],
             "interval_type": first["interval_type"], "interval_s": first["interval_s"], "source": first["source"],
             "comments": "\n".join(first["comments"]), "components": list(first["components"]),
             "files": [_os.fspath(p) for p in paths]}
    return xr.Dataset(data, coords={"time": _mjd_datetime(mjd)}, attrs=attrs)
