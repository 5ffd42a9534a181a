"""Gauss coefficients, field values from them, elements, design matrices
and spectra, as ChaosMagPy's model_utils gives them."""
import math as _math

import numpy as _np

from . import _zavik
from ._common import EARTH_RADIUS_KM, _INT_MAX, _broadcast, _check_places, _finite, _whole_value  # noqa: F401


def elements(X, Y, Z, dX=None, dY=None, dZ=None):
    """The field's elements, by the formulas of the zavik command's output
    (to the bit).

    Parameters
    ----------
    X, Y, Z : array_like
        North, east and down components in nT (broadcast together).
    dX, dY, dZ : array_like, optional
        Their rates in nT/yr.

    Returns
    -------
    H, F, D, I : ndarray
        Horizontal and total intensity (nT), declination D = atan2(Y, X)
        east positive and inclination I = atan2(Z, H) down positive
        (degrees); given the rates, also dH, dF (nT/yr), dD, dI (deg/yr).
    """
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
    _check_places(r, th)
    return r, th, ph


class GaussCoefficients(_np.ndarray):
    """Gauss coefficients with the reference radius they are given at.

    What Model.synth_coeffs returns: an ndarray subclass whose arithmetic,
    slicing and pickling keep the radius, so that a difference of two
    models' coefficients is still known to be at it; synth_values and
    power_spectrum read it.

    Parameters
    ----------
    values : array_like, shape (..., ncoef)
        Gauss coefficients (nT, or nT/yr^k) along the last axis, in the
        order g10, g11, h11, g20, ...
    reference_radius : float
        The radius (km) they are given at.
    """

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
    """The field of raw Gauss coefficients (model differences, own
    inversions), as ChaosMagPy's model_utils.synth_values.

    Parameters
    ----------
    coeffs : array_like, shape (..., N)
        Gauss coefficients g(nmin,0), g(nmin,1), h(nmin,1), ... in nT,
        broadcast with the points over the leading axes.
    radius : array_like
        Geocentric radius in km, above 0.
    theta, phi : array_like
        Co-latitude (0 to 180) and longitude east in degrees.
    nmax : int, optional
        Highest degree summed (default: the degree N holds).
    nmin : int, optional
        The degree of the first coefficient (default 1).
    grid : bool, optional
        Take theta and phi as the axes of a grid.
    reference_radius : float, optional
        The radius (km) the coefficients are given at: by default the one
        GaussCoefficients carry (Model.synth_coeffs), else 6371.2 km; a
        value that contradicts the carried one is refused.

    Returns
    -------
    B_radius, B_theta, B_phi : ndarray
        In nT, of the broadcast shape (grid=True: ... + (theta.size,
        phi.size)).
    """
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
    """The design matrices of the Gauss coefficients, as ChaosMagPy's
    model_utils.design_gauss.

    Parameters
    ----------
    radius : array_like
        Geocentric radius in km, above 0.
    theta, phi : array_like
        Co-latitude (0 to 180) and longitude east in degrees; broadcast with
        radius, in C order.
    nmax, nmin : int
        The degrees, nmin (default 1) to nmax (at most 999).

    Returns
    -------
    A_radius, A_theta, A_phi : ndarray, shape (points, nmax(nmax+2) - (nmin-1)(nmin+1))
        Coefficients g(nmin,0), g(nmin,1), h(nmin,1), ... at the reference
        radius 6371.2 km: a row times the coefficients is the component (nT).
    """
    nmin = _whole_value("nmin", nmin, 1, 999)
    nmax = _whole_value("nmax", nmax, nmin, 999)
    r, th, ph = _points(radius, theta, phi, False)
    flat = [_np.ascontiguousarray(a.ravel()) for a in (r, th, ph)]
    dx, dy, dz = _zavik.design_gauss(nmin, nmax, EARTH_RADIUS_KM, *flat)
    return -dz, -dx, dy


def power_spectrum(coeffs, radius=EARTH_RADIUS_KM, reference_radius=None, nmax=None):
    """The Lowes-Mauersberger spectrum R_n = (n+1) (a/r)^(2n+4) sum_m
    (g_nm^2 + h_nm^2).

    Parameters
    ----------
    coeffs : array_like, shape (..., nmax(nmax+2))
        Gauss coefficients g10, g11, h11, ... (nT) along the last axis.
    radius : float, optional
        The radius r (km) of the spectrum (default 6371.2; 3485 for the core
        surface).
    reference_radius : float, optional
        The radius a (km) the coefficients are given at: by default the one
        GaussCoefficients carry, else 6371.2 km.
    nmax : int, optional
        Highest degree (default: all the coefficients hold).

    Returns
    -------
    ndarray, shape (..., nmax)
        R_n for n = 1..nmax, in nT^2.
    """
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
