"""The quasi-dipole and modified-apex base vectors of places, and places,
electric fields and drifts mapped along field lines; exported by
zavik.coords."""

import numpy as _np

from . import _zavik
from ._common import _broadcast
from ._coords_common import _model, _records, _tables
from .model import Model
from .times import to_mjd2000


def base_vectors(time, lat, lon, height, *, model=None, height_ref=110.0, geocentric=False, exact=None, step=0.5,
                 nmax=None, threads=None):
    """The quasi-dipole and modified-apex base vectors of places, in their geodetic frames.

    With k the unit upward vector, R_E = 6371.009 km, h the place's height,
    h_R the reference height, lambda_q and phi_q the QD latitude and
    longitude and lambda_m the modified-apex latitude (Richmond 1995,
    sections 3-4 and 6-7; Emmert et al. 2010; Laundal and Richmond 2017):

    * f1 = (R_E + h) grad(lambda_q) x k, f2 = (R_E + h) cos(lambda_q) k x
      grad(phi_q), F = (f1 x f2) . k;
    * d1 = (R_E + h_R) cos(lambda_m) grad(phi_q), d2 = -(R_E + h_R)
      sin(I_m) grad(lambda_m), sin(I_m) = 2 sin(lambda_m) / sqrt(4 - 3
      cos^2(lambda_m)), D = |d1 x d2|, d3 = (d1 x d2) / D^2, e1 = d2 x d3,
      e2 = d3 x d1, e3 = d1 x d2 (= D b, b the field's direction).

    The gradients are central differences of the mapping over
    displacements of `step` km along the place's east, north and up; that
    of lambda_m is taken from the apex height, on which it depends smoothly
    (cos^2(lambda_m) = (R_E + h_R) / (R_E + h_A)), where lambda_m itself
    goes as a square root near an apex at h_R. Traced (``exact=True``),
    the accuracy is about 1e-7 of a vector at the default step (the
    differences' truncation goes as step^2: 1.6e-6 at 2 km at 70
    degrees); from the tables of the mapping (as `qd` chooses them), the
    differences of their interpolant agree with tracing's vectors within
    1e-3.

    Parameters
    ----------
    time, lat, lon, height : array_like
        MJD2000 days, geodetic degrees and km above the WGS84 ellipsoid,
        broadcast together.
    model : Model or str, optional
    height_ref : float, optional
        h_R of the modified-apex latitudes (km, default 110).
    geocentric : bool, optional
        Places as geocentric latitude and radius (km); the vectors are in
        the geodetic frame of each place.
    exact : bool or None, optional
        As `qd`: True traces every displaced place, False takes the tables
        wherever they serve, None (default) where they cost less.
    step : float, optional
        The displacement of the differences (km, default 0.5).

    Returns
    -------
    dict of ndarray
        f1, f2: shape (..., 2), east and north; F; d1, d2, d3, e1, e2, e3:
        shape (..., 3), east, north and up; D; and qdlat, qdlon, malat,
        apex_height of the places. NaN where the line's apex lies below
        h_R (no modified-apex latitude).
    """
    m = _model(model)
    shape, (t, la, lo, h) = _records(time, lat, lon, height)
    tables = _tables(exact)
    out = _zavik.base_vectors(model=m._m, mjd=t, lat=la, lon=lo, height=h, geocentric=bool(geocentric),
                              height_ref=float(height_ref), step=float(step), nmax=m._nmax(nmax),
                              threads=Model._threads(threads), tables=tables)
    return {k: v.reshape(shape + v.shape[1:])[()] for k, v in out.items()}


def map_to_height(time, lat, lon, height, new_height, *, model=None, height_ref=110.0, conjugate=False,
                  e_field=None, drift=None, exact=None, nmax=None, threads=None):
    """A place, and an electric field or an E x B drift at it, mapped along
    the field line to another height (or into the conjugate hemisphere).

    The line is the place's modified-apex line: its apex longitude and
    modified-apex latitude are kept (the latter negated for the conjugate
    hemisphere), and the place at new_height is apex_to_geodetic's. An
    electric field E perpendicular to B keeps E_d1 = E . e1 and E_d2 =
    E . e2 along an equipotential line, so it is E_d1 d1' + E_d2 d2' there;
    a drift v keeps v_e1 = v . d1 and v_e2 = v . d2, so it is v_e1 e1' +
    v_e2 e2' (Richmond 1995, section 4; the base vectors of base_vectors,
    primes at the new place).

    Parameters
    ----------
    time, lat, lon, height : array_like
        MJD2000 days, geodetic degrees, km; broadcast together.
    new_height : array_like
        The height (km) to map to.
    conjugate : bool, optional
        To the same line's other hemisphere.
    e_field, drift : array_like, shape (..., 3), optional
        East, north and up components (any unit: kept).
    exact : bool or None, optional
        The base vectors' path, as `base_vectors` takes it.

    Returns
    -------
    dict of ndarray
        lat, lon of the place on the line at new_height (NaN where the line
        does not reach it), and e_field and drift mapped there where given.
    """
    m = _model(model)
    t, la, lo, h, h2 = _broadcast(time=to_mjd2000(time), lat=lat, lon=lon, height=height, new_height=new_height)
    shape = t.shape
    flat = [_np.ascontiguousarray(a, dtype=float).ravel() for a in (t, la, lo, h, h2)]

    def vectors(v, name):
        if v is None:
            return None
        a = _np.asarray(v, dtype=float)
        if a.shape[-1:] != (3,):
            raise ValueError(f"{name}: the last axis must hold east, north and up")
        return _np.ascontiguousarray(_np.broadcast_to(a, shape + (3,))).reshape(-1, 3)

    out = _zavik.map_to_height(model=m._m, mjd=flat[0], lat=flat[1], lon=flat[2], height=flat[3],
                               new_height=flat[4], height_ref=float(height_ref), conjugate=bool(conjugate),
                               e_field=vectors(e_field, "e_field"), drift=vectors(drift, "drift"),
                               nmax=m._nmax(nmax), threads=Model._threads(threads), tables=_tables(exact))
    return {k: v.reshape(shape + v.shape[1:])[()] for k, v in out.items()}
