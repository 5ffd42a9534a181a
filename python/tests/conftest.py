"""What the package's tests share: the build's programs and files, the
seed programs' model, the zavik command run as a user runs it, and an
independent NumPy synthesis of the field."""
import math
import os
import subprocess

import numpy as np

import pytest

import zavik

BIN = os.environ.get("ZAVIK_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
ZAVIK = os.path.join(BIN, "zavik")
DEFAULT = os.path.join(BIN, "default", "zavik_30.cof")
IGRF14 = os.path.join(os.path.dirname(__file__), "..", "..", "data", "IGRF14.shc")


@pytest.fixture(scope="module")
def model():
    return zavik.Model(DEFAULT)


def run_zavik(args, text=""):
    done = subprocess.run([ZAVIK] + args, input=text, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout


def numpy_synthesis(g, nmax, a, r, theta, phi):
    """X, Y, Z by a plain sum: Schmidt functions from the unnormalised
    recursion with log-gamma normalisation, dP/dtheta by central differences
    of that evaluation (theta away from the poles)."""

    def schmidt(n, m, th):
        x, s = np.cos(th), np.sin(th)
        pmm = np.prod([2 * i - 1 for i in range(1, m + 1)]) * s ** m if m else 1.0
        if n == m:
            p = pmm
        else:
            p1, p2 = (2 * m + 1) * x * pmm, pmm
            for k in range(m + 2, n + 1):
                p1, p2 = ((2 * k - 1) * x * p1 - (k + m - 1) * p2) / (k - m), p1
            p = p1
        norm = math.sqrt((2.0 if m else 1.0) * math.exp(math.lgamma(n - m + 1) - math.lgamma(n + m + 1)))
        return norm * p

    th, ph = math.radians(theta), math.radians(phi)
    h = 1e-5
    X = Y = Z = 0.0
    for n in range(1, nmax + 1):
        rn = (a / r) ** (n + 2)
        for m in range(n + 1):
            gv = g[n * n - 1 + (0 if m == 0 else 2 * m - 1)]
            hv = g[n * n - 1 + 2 * m] if m else 0.0
            p = schmidt(n, m, th)
            dp = (schmidt(n, m, th + h) - schmidt(n, m, th - h)) / (2 * h)
            X += rn * (gv * math.cos(m * ph) + hv * math.sin(m * ph)) * dp
            Y += rn * m * (gv * math.sin(m * ph) - hv * math.cos(m * ph)) * p / math.sin(th)
            Z -= (n + 1) * rn * (gv * math.cos(m * ph) + hv * math.sin(m * ph)) * p
    return X, Y, Z
