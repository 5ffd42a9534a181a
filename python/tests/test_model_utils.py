"""zavik.model_utils: field values from raw Gauss coefficients against an
independent NumPy synthesis written here, design matrices as the
gradient of the field, and the elements as the command gives them."""

import math

import numpy as np
import pytest

import zavik
from conftest import DEFAULT, IGRF14, numpy_synthesis, run_zavik


def test_synth_values_agree_with_an_independent_synthesis():
    m = zavik.Model(IGRF14)
    rng = np.random.default_rng(2)
    for _ in range(5):
        t = rng.uniform(*m.span_mjd2000)
        r, th, ph = rng.uniform(3485, 7000), rng.uniform(5, 175), rng.uniform(0, 360)
        g = m.synth_coeffs(t)
        X, Y, Z = numpy_synthesis(g, m.nmax, m.radius, r, th, ph)
        br, bt, bp = m.synth_values(t, r, th, ph)
        F = math.sqrt(X * X + Y * Y + Z * Z)
        assert abs(-bt - X) < 1e-8 * F and abs(bp - Y) < 1e-9 * F and abs(-br - Z) < 1e-9 * F


def test_elements_are_the_commands_to_the_bit(model):
    records = "".join(f"{2001 + k * 0.37:.2f} {-89 + k * 7.1:.1f} {k * 13.3 - 170:.1f} {k * 11.0:.1f}\n" for k in range(26))
    out = run_zavik(["point", "--model", DEFAULT, "--precision", "17", "--no-header", "--rates"], records)
    rows = np.array([[float(v) for v in line.split()[4:]] for line in out.splitlines()])
    H, F, D, I, dH, dF, dD, dI = zavik.elements(*rows[:, 0:3].T, *rows[:, 7:10].T)
    for got, column in zip((H, F, D, I, dH, dF, dD, dI), (3, 4, 5, 6, 10, 11, 12, 13)):
        assert np.array_equal(got, rows[:, column]), column
    assert zavik.ELEMENTS == ("X", "Y", "Z", "H", "F", "D", "I")


def test_raw_coefficients_and_design_matrices(model):
    # zavik.synth_values of raw coefficients against the independent NumPy
    # synthesis; the design matrices times the coefficients give the field.
    igrf = zavik.Model(IGRF14)
    g = igrf.synth_coeffs(8000.0)
    theta, phi = np.array([12.0, 57.5, 101.0, 166.0]), np.array([-120.0, 3.0, 77.0, 179.0])
    B = zavik.synth_values(g, 6700.0, theta, phi)
    for k in range(4):
        X, Y, Z = numpy_synthesis(g, 13, 6371.2, 6700.0, theta[k], phi[k])
        assert np.allclose([B[0][k], B[1][k], B[2][k]], [-Z, -X, Y], rtol=1e-9, atol=1e-6)
    A = zavik.design_gauss(6700.0, theta, phi, 13)
    assert A[0].shape == (4, 195)
    for a, b in zip(A, B):
        assert np.allclose(a @ g, b, rtol=1e-12, atol=1e-9)
    # nmin: the coefficients from degree 2 on, as ChaosMagPy takes them
    high = zavik.synth_values(g[3:], 6700.0, theta, phi, nmin=2)
    low = zavik.synth_values(np.concatenate([g[:3], np.zeros(192)]), 6700.0, theta, phi)
    assert np.allclose(high[0] + low[0], B[0], rtol=1e-12, atol=1e-9)
    A2 = zavik.design_gauss(6700.0, theta, phi, 13, nmin=2)
    assert np.allclose(A2[0], A[0][:, 3:])
    # a stack of coefficient sets broadcast with the points, and grids
    two = zavik.synth_values(np.stack([g, 2 * g]), 6700.0, theta[:, None][:2], phi[:2])
    assert two[0].shape == (2, 2)
    assert zavik.synth_values(g, 6700.0, theta, phi, grid=True)[0].shape == (4, 4)
    with pytest.raises(ValueError, match="coeffs: 194 is not the number"):
        zavik.synth_values(g[:194], 6700.0, 10.0, 0.0)
