"""Spline models of the field (SHC, WMM and coefficient files, sums and
names of the catalogue): the Model, its field at places and times, its
grids, series, spectra and coordinates' inputs."""
import math as _math
import os as _os

import numpy as _np

from . import _zavik
from ._common import EARTH_RADIUS_KM, _INT_MAX, _MODELS_FOLDER, _broadcast, _default_model_path, _extrapolation, _check_places, _finite, _whole_value, _write_whole  # noqa: F401
from .times import _mjd_datetime, mjd_to_dyear, to_mjd2000  # noqa: F401
from .observatory import _run_dataset, _station_place, _station_set  # noqa: F401
from .model_utils import GaussCoefficients  # noqa: F401
from ._fit_errors import _FieldErrors, _read_covariance

class Model(_FieldErrors):
    """One spline model of the internal field.

    Parameters
    ----------
    path : str, os.PathLike or list, optional
        A name of the catalogue (zavik.models() lists them: "igrf14",
        "chaos-8.1", "wmm2015", "mf7", and those installed with zavik
        models install), a file (coefficient, SHC or WMM, told apart by
        content), a sum "chaos-8.1-core+mf7" of either, or a list of them
        (or of Models) to be summed. Default: ZAVIK_MODEL, else "igrf14"
        (IGRF-14, 1900 to 2030). A sum's span is the intersection of its
        parts': one part may vary in time, the others are constant.
    calendar_years : {None, True, False}, optional
        How an SHC file's decimal years are read. None (the default): as
        the file states them (this toolkit's files and CHAOS in years of
        365.25 days, as ChaosMagPy reads CHAOS; a file of whole-year times
        such as IGRF in calendar years, so that 2025.0 is 2025-01-01 and
        gives the tabulated coefficients). True: calendar years. False:
        years of 365.25 days.
    covariance : str or os.PathLike, optional, keyword-only
        Its covariance file (zavik fit --covariance): ``covariance``,
        ``field_errors``, ``element_errors`` as the fit's FitResult's.

    Attributes
    ----------
    nmin, nmax : int
        The model's lowest and highest degree.
    order : int
        The order of its B-splines in time (1: piecewise constant).
    knots : ndarray, shape (nknots,)
        Years of 365.25 days from the model's origin.
    coeffs : ndarray, shape (ncoef, nbasis)
        B-spline coefficients (nT) of each Gauss coefficient (g10, g11,
        h11, g20, ...).
    radius : float
        The reference radius (km).
    span : tuple of float
        First and last decimal year, in the model's own convention (as
        zavik info gives them).
    span_mjd2000 : tuple of float
        The span in MJD2000 days.
    source : str
        The file's path.
    """

    def __init__(self, path=None, calendar_years=None, *, covariance=None):
        if path is None:
            path = _default_model_path()
        if calendar_years is not None and not isinstance(calendar_years, bool):
            raise TypeError(f"calendar_years: None, True or False, not {type(calendar_years).__name__}")
        if isinstance(path, (list, tuple)):
            if not path:
                raise ValueError("path: an empty list of models")
            parts = [p if isinstance(p, Model) else Model(p, calendar_years) for p in path]
            self._m = _zavik.sum_models([p._m for p in parts])
            self._path = " + ".join(p._path for p in parts)
            return
        if not isinstance(path, (str, _os.PathLike)):
            raise ValueError(f"path: a model's name or a file name, not {type(path).__name__}")
        text = _os.fspath(path)
        self._m, named = _zavik.resolve_model(text=text, installed=[_MODELS_FOLDER], calendar_years=calendar_years)
        self._path = named or text
        self.covariance = None if covariance is None else _read_covariance(_os.fspath(covariance), self)

    def __add__(self, other):
        """The sum of two models (their Gauss coefficients added): Model."""
        if not isinstance(other, Model):
            return NotImplemented
        return _wrap(_zavik.sum_models([self._m, other._m]), f"{self._path} + {other._path}")

    # -- pickling by value, so that worker processes receive the model itself
    def __reduce__(self):
        m = self._m
        state = (m.nmin, m.nmax, m.order, m.knots, m.coeffs, m.origin_mjd, m.radius_km, m.timeless, m.source, m.format,
                 m.calendar_years)
        return (_from_state, (state, self._path))

    nmin = property(lambda self: self._m.nmin, doc="The lowest degree.")
    nmax = property(lambda self: self._m.nmax, doc="The highest degree.")
    order = property(lambda self: self._m.order, doc="The B-splines' order in time.")
    knots = property(lambda self: self._m.knots, doc="The knots (years of 365.25 days from the origin).")
    coeffs = property(lambda self: self._m.coeffs, doc="B-spline coefficients (nT), (ncoef, nbasis).")
    radius = property(lambda self: self._m.radius_km, doc="The reference radius (km).")
    source = property(lambda self: self._path, doc="The file or name it came from.")
    format = property(lambda self: self._m.format, doc="The format it was read from.")
    timeless = property(lambda self: self._m.timeless, doc="Constant in time, with no span.")

    @property
    def span_mjd2000(self):
        """(first, last) MJD2000 day of the model's span."""
        return (self._m.start_mjd, self._m.end_mjd)

    @property
    def span(self):
        """(first, last) calendar decimal year of the span, as zavik info
        gives them (IGRF-14: 1900.0 to 2030.0). A file's own convention
        (CHAOS's years of 365.25 days) stays inside it: the years here are
        on the calendar whatever the file's."""
        return tuple(float(mjd_to_dyear(t)) for t in self.span_mjd2000)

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
        """The Gauss coefficients (or their time derivatives) at times.

        Parameters
        ----------
        time : array_like
            MJD2000 days.
        nmax : int, optional
            Highest degree (default: the model's).
        deriv : int, optional
            Order of the time derivative, per year^deriv of 365.25 days.
        extrapolate : str or bool, optional
            What a time outside the span gives. None, False or 'off' (the
            default): ValueError naming the span, where ChaosMagPy's
            default is 'linear'; 'linear', 'quadratic', 'cubic': the Taylor
            expansion at the nearer end to that order; 'constant': the value
            at that end; 'spline' or True: the end polynomials of the
            splines continued.

        Returns
        -------
        GaussCoefficients, shape time.shape + (nmax(nmax+2),)
            In nT (nT/yr^deriv) at the model's reference radius, which the
            array carries (``reference_radius``) to synth_values and
            power_spectrum; in the order g10, g11, h11, g20, g21, h21, ...
            (degrees below nmin are 0).
        """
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
        _check_places(r, th)
        flat = [_np.ascontiguousarray(a.ravel()) for a in (t, r, th, ph)]
        x, y, z = _zavik.field(self._m, *flat, self._nmax(nmax), self._deriv(deriv), _extrapolation(extrapolate),
                               self._threads(threads))
        return x.reshape(t.shape), y.reshape(t.shape), z.reshape(t.shape)

    def synth_values(self, time, radius, theta, phi, nmax=None, deriv=0, grid=False, threads=None, extrapolate=None):
        """The field's spherical components at geocentric points.

        Parameters
        ----------
        time : array_like
            MJD2000 days (days since 2000-01-01 00:00 UTC).
        radius : array_like
            Geocentric radius in km, above 0.
        theta, phi : array_like
            Geocentric co-latitude (0 to 180) and longitude east, in degrees.
        nmax : int, optional
            Highest degree summed (default: the model's).
        deriv : int, optional
            Order of the time derivative (0 to the spline order - 1), per
            year of 365.25 days.
        grid : bool, optional
            Take theta and phi as the axes of a grid. With a scalar time and
            radius this is the grid engine (circles of latitude), many times
            faster than point by point. Unlike ChaosMagPy, which broadcasts
            array times against the grid, array times or radii add their own
            leading axes: ``synth_values([t1, t2], 6371.2, theta, phi,
            grid=True)`` has the shape (2, theta.size, phi.size).
        threads : int, optional
            Threads of the engine (default ZAVIK_THREADS, else the CPUs the
            process may use).
        extrapolate : str or bool, optional
            What a time outside the span gives, as in synth_coeffs.

        Returns
        -------
        B_radius, B_theta, B_phi : ndarray
            In nT (nT/yr^deriv), of the broadcast shape of the arguments
            (grid=True: broadcast(time, radius) + (theta.size, phi.size)).

        Raises
        ------
        ValueError
            Shapes that do not broadcast, positions that are not finite, a
            radius not above 0, a time outside the span.
        """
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
        _check_places(r, th)
        return _zavik.grid(self._m, t, _np.ascontiguousarray(90.0 - th), _np.ascontiguousarray(ph), False, r, 0.0,
                           self._nmax(nmax), self._deriv(deriv), self._threads(threads), spherical=True)

    def field(self, time, lat, lon, height=0.0, geodetic=True, deriv=0, nmax=None, threads=None, extrapolate=None, *,
              height_reference="ellipsoid"):
        """The field's X (north), Y (east), Z (down) at places on the Earth.

        Parameters
        ----------
        time : array_like
            MJD2000 days, numpy.datetime64, datetime or ISO text.
        lat, lon : array_like
            Latitude (-90 to 90) and longitude east, in degrees: geodetic on
            the WGS84 ellipsoid, or geocentric with geodetic=False.
        height : array_like, optional
            Km above the ellipsoid (geodetic), or the geocentric radius in km
            with geodetic=False. Default 0.
        geodetic : bool, optional
            Geodetic places and the geodetic frame (X along the ellipsoid's
            meridian, Z along its downward normal), as the zavik command
            gives them (default); False: geocentric.
        deriv, nmax, threads, extrapolate
            As in synth_values.
        height_reference : {"ellipsoid", "msl"}, keyword-only
            What the heights are above: the WGS84 ellipsoid (default), or
            mean sea level, as navigators' calculators take them: the EGM96
            geoid's undulation N (PROJ's egm96_15.gtx, bilinear) is added,
            h = H + N, as zavik point --height-reference msl does.

        Returns
        -------
        X, Y, Z : ndarray
            In nT (nT/yr^deriv), of the broadcast shape of the arguments.
        """
        t, la, lo, h = _broadcast(time=_np.asarray(to_mjd2000(time), dtype=float), lat=_np.asarray(lat, dtype=float),
                                  lon=_np.asarray(lon, dtype=float), height=_np.asarray(height, dtype=float))
        for name, a in (("time", t), ("lat", la), ("lon", lo), ("height", h)):
            _finite(name, a)
        if _np.any((la < -90) | (la > 90)):
            raise ValueError("lat: latitudes outside -90 to 90 degrees")
        if height_reference not in ("ellipsoid", "msl"):
            raise ValueError(f"height_reference: {height_reference!r} is not 'ellipsoid' or 'msl'")
        if not geodetic:
            if height_reference == "msl":
                raise ValueError("height_reference: geocentric radii have no sea level (geodetic=False)")
            return self._geocentric(t, h, 90.0 - la, lo, nmax, deriv, threads, extrapolate)
        if height_reference == "msl":
            n = _zavik.geoid_undulation(_np.ascontiguousarray(la.ravel()), _np.ascontiguousarray(lo.ravel()))
            h = h + n.reshape(h.shape) / 1000.0
        r, th, cd, sd = _zavik.geodetic_to_geocentric(*[_np.ascontiguousarray(a.ravel()) for a in (la, lo, h)])
        x, y, z = self._geocentric(t.ravel(), r, th, lo.ravel(), nmax, deriv, threads, extrapolate)
        xg = x * cd + z * sd
        zg = z * cd - x * sd
        return xg.reshape(t.shape), y.reshape(t.shape), zg.reshape(t.shape)

    def grid(self, time, step=1.0, radius=EARTH_RADIUS_KM, height=None, deriv=0, region=(-180.0, 180.0, -90.0, 90.0),
             registration="gridline", nmax=None, threads=None):
        """The field on a regular grid, as zavik grid writes it.

        Parameters
        ----------
        time : float or str
            MJD2000 day, or time text.
        step : float, optional
            Node spacing in degrees (default 1), dividing the region.
        radius : float, optional
            A geocentric sphere of this radius in km (default 6371.2).
        height : float, optional
            Km above the WGS84 ellipsoid instead: geodetic latitudes and the
            geodetic frame.
        deriv : int, optional
            Order of the time derivative.
        region : tuple of float, optional
            (W, E, S, N) in degrees (default the globe).
        registration : {"gridline", "pixel"}, optional
            Nodes on the region's edges, or at the cells' centres.
        nmax, threads : int, optional
            As in synth_values; a truncated sum is recorded in the
            attributes (nmin, nmax, model_nmax).

        Returns
        -------
        xarray.Dataset
            The variables and attributes of a zavik grid NetCDF file (X Y Z
            H F D I, or X Y Z F for derivatives) on lat x lon;
            .to_netcdf() writes it.
        """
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
        # The epoch as the command writes it: text as typed, else the calendar decimal year it is.
        epoch_text = time if isinstance(time, str) else repr(float(mjd_to_dyear(mjd)))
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
        """Observed, model and residual values of an observatory's records.

        The model at the station (its geodetic latitude, longitude and
        elevation as height) and the record times, in the geodetic frame,
        as zavik residuals compares a file's: the same rows, to the last
        digit.

        Parameters
        ----------
        ds : xarray.Dataset
            One station's records, from read_iaga2002.
        mean : {None, "minute", "hour", "day", "month", "year"}, optional
            None: the records themselves. "minute": INTERMAGNET's Gaussian
            minute values of one-second records (zavik.observatory.filter).
            Else calendar means of the records: a mean needs 90% of its
            period's values at the records' sampling interval (a mean left
            out is NaN), stamped at the centroid of the period's samples
            (HH:29:30 for hourly means of minute values, as published hourly
            and daily products are); one-second records are made minute
            values first, as the published products are (the attribute
            filter says so).
        sv : bool, optional
            The observatory's secular variation as zavik residuals --sv
            gives it: annual differences of monthly means (nT/yr) beside
            the model's rate at the centre times; a Dataset that zavik.fit
            takes as sv data. Not with mean.
        nmax : int, optional
            Truncation degree (default: the model's).
        threads : int, optional
            Threads (default: ZAVIK_THREADS, else the CPUs this process may
            use).
        declination_base : float, optional
            The baseline declination (degrees east, -180 to 360) of a file
            whose D or E is relative to one and that does not give it (a
            DECBAS comment); without it X, Y and D of such a file are left
            out, with a warning.

        Returns
        -------
        xarray.Dataset
            Along time (the records', the means' or the SV's): for each of
            X Y Z F H D the file gives, variables X, X_model, X_res
            (observed minus model; D's in -180 to 180 degrees) in nT (D in
            degrees), and for means X_n (the values in each mean); for sv
            dX, dX_model, dX_res ... dZ_res in nT/yr. Attributes: the
            file's, model (the path), and for means mean, means_left_out
            (means of one component left out) and
            means_left_out_by_component; for sv, sv and means_left_out
            (monthly means left out).

        Raises
        ------
        ValueError
            For a set that is not geographic, a station without a place,
            a record outside the model's span, or mean with sv.
        """
        frame, given, mjd, values = _station_set(ds, "ds", declination_base, stacklevel=3)
        a = ds.attrs
        lat, lon, height = _station_place(a)
        if sv and mean is not None:
            raise ValueError("sv forms monthly means itself: give mean or sv, not both")
        if sv:
            self._deriv(1)
        options = _zavik.ObservatoryRunOptions(mean=mean, sv=bool(sv), nmax=self._nmax(nmax),
                                               threads=self._threads(threads))
        components, data_type, comments, base = frame
        times, observed, model, residual, counts, left, left_by, gaussian = _zavik.observatory_run(
            model=self._m, options=options, station=str(a.get("station", "-")), components=components,
            data_type=data_type, comments=comments, declination_base=base, lat=lat, lon=lon, height_km=height,
            interval_s=float(a.get("interval_s", 0.0)), mjd=_np.ascontiguousarray(mjd, dtype=float), values=values)
        return _run_dataset(times, observed, model, residual, counts, left, left_by, gaussian, given,
                            dict(a, model=self._path), sv, mean)

    def to_shc(self, path, comment=None):
        """Writes the model as an SHC file.

        The breaks at the knots, order-1 samples per interval, numbers in
        the shortest form that reads back to the same double: zavik and
        ChaosMagPy read the file back to the same spline.

        Parameters
        ----------
        path : str or os.PathLike
            The file to write; it appears whole or not at all.
        comment : str, optional
            Text for the file's leading comment lines (default: the
            model's path).

        Raises
        ------
        ValueError
            When the file would not read back to the model (a knot step or
            span beyond what decimal years hold): nothing is written.
        """
        text = _zavik.shc_text(self._m, comment if comment is not None else f"model {self._path}")
        _write_whole(_os.fspath(path), text, ".shc")


def _from_state(state, path):
    return _wrap(_zavik.model_from_state(*state), path)


def _wrap(model, path):
    m = Model.__new__(Model)
    m._m = model
    m._path = path
    return m
