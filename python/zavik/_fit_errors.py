"""The errors of fitted models: the coefficients' covariance within the
B-splines' band, its propagation to the field, and its a-posteriori scale."""

import numpy as _np

from . import _zavik


class CoefficientCovariance:
    """The posterior covariance of a fit's coefficients within the
    B-splines' band (all that a prediction at one time needs: the splines
    alive at a time are `order` consecutive ones).

    Attributes
    ----------
    band : ndarray, shape (kd + 1, n)
        Lower band storage (nT^2): ``band[i - j, j]`` is C[i, j] for
        0 <= i - j <= kd, parameters i = basis * ncoef + q (q the model's
        coefficient index: g(1,0), g(1,1), h(1,1), ...).
    kd : int
        The band's half-width, order * ncoef - 1.
    nbasis, ncoef : int
        B-splines, and Gauss coefficients of each.
    """

    def __init__(self, band, nbasis, ncoef):
        self.band = _np.asarray(band)
        self.kd = self.band.shape[0] - 1
        self.nbasis, self.ncoef = int(nbasis), int(ncoef)

    def variances(self):
        """The coefficients' variances (nT^2), shape (ncoef, nbasis): the model's coefficient layout."""
        return self.band[0].reshape(self.nbasis, self.ncoef).T.copy()

    def variances_at(self, model, time, deriv=0):
        """The variances of the model's Gauss coefficients at one time (nT^2/yr^(2 deriv)), shape (ncoef,):
        sum_ij b_i b_j C[(i, q), (j, q)] over the B-splines alive there."""
        from .times import to_mjd2000
        first, values = _zavik.spline_basis(model=model._m, mjd=_np.atleast_1d(float(to_mjd2000(time))),
                                            deriv=int(deriv))
        b, i0 = values[0], int(first[0])
        out = _np.zeros(self.ncoef)
        for a in range(b.size):
            for c in range(b.size):
                d = abs(a - c) * self.ncoef
                j = (i0 + min(a, c)) * self.ncoef + _np.arange(self.ncoef)
                out += b[a] * b[c] * self.band[d, j]
        return out

    def dense(self):
        """The whole covariance within the band (n x n, zero outside it), for small fits (n <= 5000)."""
        n = self.band.shape[1]
        if n > 5000:
            raise ValueError(f"{n} parameters: dense() is for fits of at most 5000")
        c = _np.zeros((n, n))
        for d in range(self.kd + 1):
            i = _np.arange(d, n)
            c[i, i - d] = self.band[d, : n - d]
            c[i - d, i] = self.band[d, : n - d]
        return c


def _propagated(model, covariance, time, radius, theta, phi, nmax, deriv, full):
    """The covariance propagated to B_radius, B_theta, B_phi at the points: their variances (or, with
    full, their 3 x 3 covariances per point)."""
    from .model_utils import design_gauss
    from .times import to_mjd2000
    from ._common import _broadcast
    m, c = model, covariance
    t, r, th, ph = _broadcast(time=to_mjd2000(time), radius=radius, theta=theta, phi=phi)
    shape = t.shape
    t = _np.ascontiguousarray(t, dtype=float).ravel()
    first, values = _zavik.spline_basis(model=m._m, mjd=t, deriv=int(deriv))
    A = design_gauss(r, th, ph, m.nmax, m.nmin)  # (points, ncoef) each, at 6371.2 km
    nc, k = c.ncoef, m.order
    if nmax is not None:
        keep = _np.arange(nc) < int(nmax) * (int(nmax) + 2) - (m.nmin - 1) * (m.nmin + 1)
        A = tuple(a * keep for a in A)
    w = k * nc
    var = _np.zeros((3, t.size))
    cov3 = _np.zeros((t.size, 3, 3))
    for f0 in _np.unique(first).astype(int):
        at = _np.nonzero(first == f0)[0]
        p0 = f0 * nc
        idx = _np.arange(p0, p0 + w)
        # The covariance block of the splines alive there, from the band.
        d = idx[:, None] - idx[None, :]
        lo = _np.minimum(idx[:, None], idx[None, :])
        block = c.band[_np.abs(d), lo]
        rows = [(values[at][:, :, None] * a[at][:, None, :]).reshape(at.size, w) for a in A]
        prod = [g @ block for g in rows]
        for i in range(3):
            var[i, at] = _np.einsum("pj,pj->p", prod[i], rows[i])
            if full:
                for j in range(3):
                    cov3[at, i, j] = _np.einsum("pj,pj->p", prod[i], rows[j])
    if full:
        return [(var[0].reshape(shape), cov3)]
    return [(_np.sqrt(var[i]).reshape(shape), None) for i in range(3)]


def _scale_errors(result):
    """The covariance and the biases' errors times s^2, the weighted misfit per degree of freedom."""
    data = sum(m["count"] for m in result.misfits.values())
    misfit = sum(m["count"] * m["weighted_rms"] ** 2 for m in result.misfits.values())
    parameters = len(result.biases) + (0 if result.covariance is None else result.covariance.band.shape[1])
    if result.covariance is None:
        parameters += result.model.coeffs.size
    if data <= parameters:
        raise ValueError(f"scale_errors: {data} data for {parameters} parameters leave no degree of freedom")
    s2 = misfit / (data - parameters)
    result.error_scale = s2
    if result.covariance is not None:
        result.covariance.band = result.covariance.band * s2
        result.coefficient_errors = _np.sqrt(result.covariance.variances())
    result.bias_covariance = result.bias_covariance * s2
    result.biases = [(st, c, v, e * _np.sqrt(s2)) for st, c, v, e in result.biases]


class _FieldErrors:
    """The standard deviations of a model's field from its coefficients'
    covariance: for FitResult and for a Model read with its covariance
    (each gives ``_errors_of() -> (model, covariance)``)."""

    covariance = None  # the coefficients' CoefficientCovariance, when there is one

    def _errors_of(self):
        if self.covariance is None:
            raise ValueError("no covariance: read the model with Model(path, covariance=FILE.nc)")
        return self, self.covariance

    def field_errors(self, time, radius, theta, phi, *, nmax=None, deriv=0):
        """Standard deviations of the fitted field's B_radius, B_theta and B_phi.

        First-order propagation of the coefficients' covariance (exact: the
        components are linear in them): sigma^2 = g^T C g, g the design
        row of the component at the place and time.

        Parameters
        ----------
        time, radius, theta, phi : array_like
            MJD2000 days, km, co-latitude and longitude (degrees),
            broadcast together (ChaosMagPy's argument order).
        nmax : int, optional
            Degrees up to nmax only.
        deriv : int, optional
            Of the time derivative (nT/yr^deriv).

        Returns
        -------
        sB_radius, sB_theta, sB_phi : ndarray, the broadcast shape
        """
        return tuple(s for s, _ in self._propagated(time, radius, theta, phi, nmax, deriv, None))

    def element_errors(self, time, radius, theta, phi, *, nmax=None):
        """Standard deviations of X, Y, Z, H, F (nT) and D, I (degrees), geocentric.

        X = -B_theta, Y = B_phi, Z = -B_radius are linear in the
        coefficients; H, F, D and I are propagated to first order about the
        fitted model's values: sigma^2 = J S J^T, S the 3 x 3 covariance of
        (X, Y, Z) at the point and J the element's gradient (H: (X, Y, 0)/H;
        F: (X, Y, Z)/F; D: (-Y, X, 0)/H^2; I: (-X Z/H, -Y Z/H, H)/F^2).

        Returns
        -------
        dict of ndarray
            sX, sY, sZ, sH, sF, sD, sI, the broadcast shape.
        """
        rows = self._propagated(time, radius, theta, phi, nmax, 0, "all")
        g = rows[0][1]  # per point: the 3 design rows (B_r, B_theta, B_phi) and the covariance block
        shape = rows[0][0].shape
        br, bt, bp = (_np.asarray(v).ravel() for v in self._errors_of()[0].synth_values(time, radius, theta, phi, nmax=nmax))
        X, Y, Z = -bt, bp, -br
        S = g  # (points, 3, 3) covariance of (B_r, B_theta, B_phi)
        T = _np.array([[0, -1, 0], [0, 0, 1], [-1, 0, 0]], dtype=float)  # (X, Y, Z) from (B_r, B_theta, B_phi)
        Sxyz = _np.einsum("ab,pbc,dc->pad", T, S, T)
        H = _np.hypot(X, Y)
        F = _np.sqrt(H * H + Z * Z)
        zero = _np.zeros_like(H)
        J = {"H": _np.stack([X / H, Y / H, zero], -1), "F": _np.stack([X / F, Y / F, Z / F], -1),
             "D": _np.stack([-Y / H ** 2, X / H ** 2, zero], -1) * (180 / _np.pi),
             "I": _np.stack([-X * Z / (H * F * F), -Y * Z / (H * F * F), H / (F * F)], -1) * (180 / _np.pi)}
        out = {f"s{c}": _np.sqrt(Sxyz[:, k, k]).reshape(shape) for k, c in enumerate("XYZ")}
        for name, j in J.items():
            out[f"s{name}"] = _np.sqrt(_np.einsum("pa,pab,pb->p", j, Sxyz, j)).reshape(shape)
        return out

    def _propagated(self, time, radius, theta, phi, nmax, deriv, full):
        model, covariance = self._errors_of()
        return _propagated(model, covariance, time, radius, theta, phi, nmax, deriv, full)


def _read_covariance(path, model):
    """A covariance file (zavik fit --covariance) as CoefficientCovariance, checked to be the model's."""
    raw = _zavik.read_covariance_file(path, model._m)
    c = CoefficientCovariance(raw["band"], raw["nbasis"], raw["ncoef"])
    c.error_scale = raw["error_scale"]
    return c
