"""Magnetic coordinates of any model, from their definitions: quasi-dipole
(QD) and apex coordinates by tracing the model's field lines (Richmond
1995), magnetic local time, centred and eccentric dipoles and dip poles,
conjugate points and field lines, and the Sun's position.

Times are MJD2000 days (UT); places geodetic latitude, longitude (degrees)
and height above the WGS84 ellipsoid (km), or with geocentric=True the
geocentric latitude and the radius (km); arrays broadcast together.
model=None is the toolkit's default model (IGRF-14)."""

import numpy as _np

from . import _zavik
from ._common import _broadcast, _finite
from .model import Model
from .times import to_mjd2000
from ._coords_common import _model, _records, _tables


def _run(time, lat, lon, height, model, geocentric, height_ref=110.0, nmax=None, threads=None, exact=None, **what):
    m = _model(model)
    shape, (t, la, lo, h) = _records(time, lat, lon, height)
    tables = _tables(exact)
    out = _zavik.magnetic_coordinates(model=m._m, mjd=t, lat=la, lon=lo, height=h, geocentric=bool(geocentric),
                                      apex=what.get("apex", False), dipole=what.get("dipole", False),
                                      conjugate=what.get("conjugate", False), sun=False, height_ref=float(height_ref),
                                      nmax=m._nmax(nmax), threads=Model._threads(threads), tables=tables)
    return {k: v.reshape(shape)[()] if v.ndim else v for k, v in out.items()}


def qd(time, lat, lon, height, *, model=None, geocentric=False, exact=None, nmax=None, threads=None):
    """Quasi-dipole latitude and longitude.

    Parameters
    ----------
    time : array_like
        MJD2000 days (or anything zavik.to_mjd2000 takes).
    lat, lon : array_like
        Geodetic (or, with geocentric=True, geocentric) latitude in -90..90
        and longitude, degrees.
    height : array_like
        Height above the ellipsoid (km), or the radius (km) when geocentric.
    model : Model or str, optional
        The model (a Model, a catalogue name or a path); default IGRF-14.
    geocentric : bool, optional
    exact : bool or None, optional
        True: trace every point's field line; False: tables of the mapping
        (QD latitude within 0.01 degrees; points beyond 75 degrees of
        latitude and by the dip poles are traced); None (default): tables
        for the points of an epoch bucket (0.02 year) only where building their
        levels costs less than tracing the points (levels already built, in
        this process or the cache folder, cost nothing).
    nmax : int, optional
        Degree of the field traced (default: the model's).
    threads : int, optional

    Returns
    -------
    qdlat, qdlon : ndarray, the broadcast shape
        Degrees; NaN where the line leaves the domain (10^4 Earth radii).
    """
    r = _run(time, lat, lon, height, model, geocentric, nmax=nmax, threads=threads, exact=exact, apex=True)
    return r["qd_lat"], r["qd_lon"]


def apex(time, lat, lon, height, *, model=None, geocentric=False, height_ref=110.0, exact=None, nmax=None,
         threads=None):
    """Modified-apex latitude at a reference height, apex longitude and apex height.

    Parameters
    ----------
    time, lat, lon, height, model, geocentric, exact, nmax, threads
        As qd.
    height_ref : float, optional
        The reference height h_R of modified-apex latitudes (km, default 110).

    Returns
    -------
    malat, alon, apex_height : ndarray, the broadcast shape
        Degrees, degrees and km above the ellipsoid; malat NaN where the
        apex lies below h_R.
    """
    r = _run(time, lat, lon, height, model, geocentric, height_ref=height_ref, nmax=nmax, threads=threads,
             exact=exact, apex=True)
    return r["ma_lat"], r["qd_lon"], r["apex_height"]


def clear_cache():
    """Remove the tables of the QD mapping kept by this process and in the cache folder.

    Tables are kept, once built, in memory and in the cache folder:
    ``$ZAVIK_CACHE_DIR``, else ``$XDG_CACHE_HOME/zavik``, else
    ``~/.cache/zavik`` (``ZAVIK_CACHE=off``: none on disk), held to
    ``$ZAVIK_CACHE_MAX_MB`` (default 256 MB), the oldest removed first.

    Returns
    -------
    removed : int
        Number of files removed.
    folder : str
        The cache folder ("" when there is none).
    """
    removed, folder = _zavik.clear_qd_cache()
    return int(removed), folder


def mlt(time, qdlon, *, model=None):
    """Magnetic local time of QD (or apex) longitudes.

    MLT = 12 h + (qdlon - the centred-dipole longitude of the subsolar
    point) / 15, the dipole being the model's own at the time.

    Parameters
    ----------
    time : array_like
        MJD2000 days (UT).
    qdlon : array_like
        QD or apex longitude, degrees.
    model : Model or str, optional

    Returns
    -------
    ndarray, the broadcast shape
        Hours, 0 to 24.
    """
    m = _model(model)
    t, q = _broadcast(time=to_mjd2000(time), qdlon=qdlon)
    out = _zavik.magnetic_local_time(model=m._m, mjd=_np.ascontiguousarray(t, dtype=float).ravel(),
                                     mlon=_np.ascontiguousarray(q, dtype=float).ravel())
    return out.reshape(t.shape)[()]


def subsolar(time):
    """The subsolar point (the Astronomical Almanac's low-precision Sun, 0.01 degrees).

    Parameters
    ----------
    time : array_like
        MJD2000 days (UT).

    Returns
    -------
    lat, lon : ndarray, the shape of time
        Geocentric latitude (the Sun's declination) and longitude, degrees.
    """
    t = _np.asarray(to_mjd2000(time), dtype=float)
    z = _np.zeros(t.size)
    s = _zavik.sun_positions(mjd=_np.ascontiguousarray(t.ravel()), lat=z, lon=z)
    return s[2].reshape(t.shape)[()], s[3].reshape(t.shape)[()]


def sun(time, lat, lon, height=0.0):
    """The Sun seen from places.

    Parameters
    ----------
    time : array_like
        MJD2000 days (UT).
    lat, lon : array_like
        Geodetic latitude and longitude, degrees.
    height : array_like, optional
        Height (km); the Sun's direction does not depend on it at 0.01 degrees.

    Returns
    -------
    declination, right_ascension, hour_angle, azimuth, zenith : ndarray
        Degrees: the hour angle -180..180 (positive in the afternoon), the
        azimuth east of north, the zenith angle without refraction.
    """
    t, la, lo, _ = _broadcast(time=to_mjd2000(time), lat=lat, lon=lon, height=height)
    s = _zavik.sun_positions(mjd=_np.ascontiguousarray(t, dtype=float).ravel(),
                             lat=_np.ascontiguousarray(la, dtype=float).ravel(),
                             lon=_np.ascontiguousarray(lo, dtype=float).ravel())
    return tuple(s[k].reshape(t.shape)[()] for k in (0, 1, 4, 5, 6))


def dipole(time, *, model=None):
    """The model's dipoles at a time.

    Parameters
    ----------
    time : float or str
        One MJD2000 day (or anything zavik.to_mjd2000 takes).
    model : Model or str, optional

    Returns
    -------
    dict
        pole_lat, pole_lon (the geomagnetic north pole of the centred
        dipole, geocentric, degrees), b0 (nT), rotation (3 x 3: geocentric
        Cartesian to geomagnetic Cartesian), eccentric_centre_km (x, y, z)
        and eccentric_distance_km, dip_north and dip_south (geodetic
        latitude and longitude where I = +-90 degrees at the surface).
    """
    m = _model(model)
    return _zavik.dipole(model=m._m, mjd=float(to_mjd2000(time)))


def conjugate(time, lat, lon, height, *, model=None, geocentric=False, nmax=None, threads=None):
    """The conjugate points: where each place's field line returns to its height in the other hemisphere.

    Parameters
    ----------
    time, lat, lon, height, model, geocentric, nmax, threads
        As qd.

    Returns
    -------
    lat, lon : ndarray, the broadcast shape
        Geodetic latitude and longitude, degrees; NaN for an open line.
    """
    r = _run(time, lat, lon, height, model, geocentric, nmax=nmax, threads=threads, conjugate=True)
    return r["conj_lat"], r["conj_lon"]


def trace_field_line(time, lat, lon, height, *, model=None, geocentric=False, end_height=None, nmax=None):
    """The field line through one place, footpoint to footpoint.

    Parameters
    ----------
    time : float
        One MJD2000 day.
    lat, lon, height : float
        The place (as qd).
    end_height : float, optional
        Geodetic height (km) of the footpoints (default: the place's own).
    model, geocentric, nmax : optional

    Returns
    -------
    ndarray, shape (npoints, 3)
        Geodetic latitude, longitude (degrees) and height (km) along the
        line, in the direction of the field.

    Raises
    ------
    ValueError
        For a line that leaves the domain (open): no footpoints to give.
    """
    m = _model(model)
    h = float(height)
    if end_height is None:
        end_height = h if not geocentric else 0.0
    closed, pts = _zavik.trace_field_line(model=m._m, mjd=float(to_mjd2000(time)), lat=float(lat), lon=float(lon),
                                          height=h, geocentric=bool(geocentric), end_height=float(end_height),
                                          nmax=m._nmax(nmax))
    if not closed:
        raise ValueError("the field line leaves the domain (10^4 Earth radii): it has no footpoints")
    return pts


def geodetic(time, qdlat, qdlon, height, *, model=None, nmax=None, return_residual=False):
    """Geodetic places of QD coordinates at heights: the inverse of qd.

    Parameters
    ----------
    time : array_like
        MJD2000 days.
    qdlat, qdlon : array_like
        QD latitude and longitude, degrees.
    height : array_like
        Geodetic height (km).
    model, nmax : optional
    return_residual : bool, optional
        Also the inversion's residual, as apexpy's qd2geo gives it.

    Returns
    -------
    lat, lon : ndarray, the broadcast shape
        Geodetic latitude and longitude (degrees) to 1e-7 degrees; NaN where
        the iteration finds none.
    residual : ndarray, the broadcast shape (with return_residual)
        The angle (degrees) between the QD coordinates asked for and those
        of the place found, traced again (the haversine of the two).
    """
    m = _model(model)
    t, la, lo, h = _broadcast(time=to_mjd2000(time), qdlat=qdlat, qdlon=qdlon, height=height)
    flat = [_np.ascontiguousarray(a, dtype=float).ravel() for a in (t, la, lo, h)]
    a, b = _zavik.geodetic_of_qd(model=m._m, mjd=flat[0], qdlat=flat[1], qdlon=flat[2], height=flat[3],
                                 nmax=m._nmax(nmax))
    lat, lon = a.reshape(t.shape)[()], b.reshape(t.shape)[()]
    if not return_residual:
        return lat, lon
    found = _np.isfinite(a) & _np.isfinite(b)
    qa, qo = qd(flat[0], _np.where(found, a, 0.0), _np.where(found, b, 0.0), flat[3], model=m, exact=True, nmax=nmax)
    p1, p2 = _np.radians(flat[1]), _np.radians(qa)
    hav = _np.sin((p2 - p1) / 2) ** 2 + _np.cos(p1) * _np.cos(p2) * _np.sin(_np.radians(qo - flat[2]) / 2) ** 2
    residual = _np.where(found, _np.degrees(2 * _np.arcsin(_np.sqrt(_np.clip(hav, 0.0, 1.0)))), _np.nan)
    return lat, lon, residual.reshape(t.shape)[()]


# R_E of the apex definitions (Richmond 1995), km.
_RE = 6371.009


def _cos2(angle_deg):
    return _np.cos(_np.radians(angle_deg)) ** 2


def qd_to_apex(qdlat, height, *, height_ref=110.0):
    """Modified-apex latitude of a quasi-dipole latitude at a height.

    Both name the same field line: cos^2(malat) = cos^2(qdlat) (R_E + h_R)
    / (R_E + h), R_E = 6371.009 km (Richmond 1995; Emmert et al. 2010).

    Parameters
    ----------
    qdlat : array_like
        QD latitude, degrees.
    height : array_like
        The height (km) the QD latitude is of.
    height_ref : float, optional
        The reference height h_R of modified-apex latitudes (km, default 110).

    Returns
    -------
    ndarray, the broadcast shape
        Degrees, the sign of qdlat; NaN where the line's apex lies below h_R.
    """
    q, h = _broadcast(qdlat=qdlat, height=height)
    c2 = _cos2(q) * (_RE + height_ref) / (_RE + h)
    with _np.errstate(invalid="ignore"):
        out = _np.sign(q) * _np.degrees(_np.arccos(_np.sqrt(_np.where(c2 <= 1.0, c2, _np.nan))))
    return out[()]


def apex_to_qd(malat, height, *, height_ref=110.0):
    """Quasi-dipole latitude at a height of a modified-apex latitude: the
    inverse of qd_to_apex, cos^2(qdlat) = cos^2(malat) (R_E + h) /
    (R_E + h_R).

    Parameters
    ----------
    malat : array_like
        Modified-apex latitude (degrees).
    height : array_like
        Height (km) of the QD latitude sought.
    height_ref : float, keyword-only
        The reference height h_R (km, default 110).

    Returns
    -------
    ndarray
        Degrees; NaN where the line does not reach the height.
    """
    m, h = _broadcast(malat=malat, height=height)
    c2 = _cos2(m) * (_RE + h) / (_RE + height_ref)
    with _np.errstate(invalid="ignore"):
        out = _np.sign(m) * _np.degrees(_np.arccos(_np.sqrt(_np.where(c2 <= 1.0, c2, _np.nan))))
    return out[()]


def apex_radius(apex_height):
    """The apex radius of a field line, (R_E + h_A) / R_E: its L-shell in
    Earth radii (R_E = 6371.009 km).

    Parameters
    ----------
    apex_height : array_like
        The line's apex height (km).

    Returns
    -------
    ndarray
    """
    return ((_RE + _np.asarray(apex_height, dtype=float)) / _RE)[()]


def mlt_to_qdlon(time, mlt_hours, *, model=None):
    """QD (or apex) longitude of a magnetic local time: the inverse of mlt.

    Parameters
    ----------
    time : array_like
        MJD2000 days (UT).
    mlt_hours : array_like
        Magnetic local time, hours.
    model : Model or str, optional

    Returns
    -------
    ndarray, the broadcast shape
        Degrees, -180 to 180.
    """
    t, h = _broadcast(time=to_mjd2000(time), mlt=mlt_hours)
    # The dipole longitude of the subsolar point, from the MLT of longitude 0.
    at_zero = mlt(t, _np.zeros_like(t), model=model)
    lon = (12.0 - at_zero) * 15.0 + 15.0 * (h - 12.0)
    return (_np.mod(lon + 180.0, 360.0) - 180.0)[()]


def apex_to_geodetic(time, malat, alon, height, *, model=None, height_ref=110.0, nmax=None):
    """The geodetic place at a height of modified-apex coordinates: the
    inverse of apex, through the QD latitude of the same line at that
    height (apex_to_qd) and geodetic.

    Parameters
    ----------
    time : array_like
        MJD2000 days (UT).
    malat, alon : array_like
        Modified-apex latitude and apex longitude (degrees).
    height : array_like
        Height (km) above the ellipsoid of the place sought.
    model, height_ref, nmax : optional, keyword-only
        As apex: the model (default IGRF-14), h_R (km), the degrees summed.

    Returns
    -------
    lat, lon : ndarray, the broadcast shape
        Geodetic degrees; NaN where the line does not reach the height.
    """
    return geodetic(time, apex_to_qd(malat, height, height_ref=height_ref), alon, height, model=model, nmax=nmax)


def modip(inclination, lat):
    """The modified dip latitude of ionospheric models (Rawer 1963):
    atan(I / sqrt(cos(lat))), I the inclination in radians.

    Parameters
    ----------
    inclination : array_like
        I, degrees.
    lat : array_like
        Geodetic latitude, degrees.

    Returns
    -------
    ndarray, the broadcast shape
        Degrees.
    """
    i, la = _broadcast(inclination=inclination, lat=lat)
    return _np.degrees(_np.arctan(_np.radians(i) / _np.sqrt(_np.cos(_np.radians(la)))))[()]


# The base vectors and the mapping along field lines (their own module, one
# namespace for users).
from ._base_vectors import base_vectors, map_to_height  # noqa: E402,F401
