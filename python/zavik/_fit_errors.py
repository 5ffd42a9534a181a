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
