#!/usr/bin/env python3
"""zavik.fit next to the dense NumPy normal-equation fit that a researcher
writes today (the design matrix of every datum: design_gauss times the
B-splines in time, G^T G, numpy.linalg.solve), on the same records and the
same parametrisation: records of a degree-13 order-6 model at satellite
heights over 5 years with 1-year knots (195 x 10 = 1,950 parameters), plain
least squares. Prints both times, their ratio, and the largest difference
of the two models' coefficients.
    PYTHONPATH=build/python /usr/bin/python3 bench/python_fit_bench.py [RECORDS]"""
import sys
import time

import numpy as np

import zavik


def bspline_basis(knots, order, t):
    """The B-splines of `order` on `knots` at times t (Cox-de Boor), shape
    (t.size, knots.size - order); the last interval closed at its right."""
    n = knots.size - order
    b = np.zeros((t.size, knots.size - 1))
    for i in range(knots.size - 1):
        if knots[i] < knots[i + 1]:
            right = (t < knots[i + 1]) | ((knots[i + 1] == knots[-1]) & (t == knots[-1]))
            b[:, i] = (t >= knots[i]) & right
    for k in range(2, order + 1):
        nxt = np.zeros((t.size, knots.size - k))
        for i in range(knots.size - k):
            d1, d2 = knots[i + k - 1] - knots[i], knots[i + k] - knots[i + 1]
            if d1 > 0:
                nxt[:, i] += (t - knots[i]) / d1 * b[:, i]
            if d2 > 0:
                nxt[:, i] += (knots[i + k] - t) / d2 * b[:, i + 1]
        b = nxt
    return b[:, :n]


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
    nmax, order = 13, 6
    rng = np.random.default_rng(4)
    t0, t1 = zavik.mjd2000(2003), zavik.mjd2000(2008)
    t = rng.uniform(t0, t1, n)
    r = rng.uniform(6821.2, 6921.2, n)
    th = np.degrees(np.arccos(rng.uniform(-1, 1, n)))
    ph = rng.uniform(0, 360, n)
    truth = zavik.Model()  # the bundled model, degree 18: degrees above 13 are signal the fit leaves
    br, bt, bp = truth.synth_values(t, r, th, ph, nmax=nmax)
    kw = dict(nmax=nmax, order=order, knot_step=1.0, span=(t0, t1), huber=None)

    start = time.perf_counter()
    ours = zavik.fit(t, r, th, ph, B_radius=br, B_theta=bt, B_phi=bp, **kw)
    t_zavik = time.perf_counter() - start

    start = time.perf_counter()
    knots = np.asarray(ours.model.knots) + 0.0  # years of 365.25 days from MJD2000 0
    A_r, A_t, A_p = zavik.design_gauss(r, th, ph, nmax)
    basis = bspline_basis(knots, order, t / 365.25)
    # Columns basis-major: [B_0 * A, B_1 * A, ...].
    G = np.concatenate([np.concatenate([basis[:, [i]] * A for i in range(basis.shape[1])], axis=1)
                        for A in (A_r, A_t, A_p)], axis=0)
    d = np.concatenate([br, bt, bp])
    m = np.linalg.solve(G.T @ G, G.T @ d)
    t_numpy = time.perf_counter() - start

    nb, nc = basis.shape[1], A_r.shape[1]
    dense = m.reshape(nb, nc).T
    gap = np.abs(dense - ours.model.coeffs).max() / np.abs(dense).max()
    print(f"{n} records, {3 * n} data, {nb * nc} parameters")
    print(f"zavik.fit        {t_zavik:8.3f} s")
    print(f"dense NumPy fit  {t_numpy:8.3f} s  (design matrix {G.nbytes / 1e6:.0f} MB)")
    print(f"ratio            {t_numpy / t_zavik:8.1f}x")
    print(f"largest relative coefficient difference {gap:.2e}")


if __name__ == "__main__":
    main()
