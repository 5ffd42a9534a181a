"""
A fit's residuals
=================

A degree-8 model fitted to 4000 satellite-like records of IGRF-14 with 2 nT
noise and a few gross outliers: Huber's weights leave the outliers out,
and the residuals of the rest spread as the noise does.
"""
import matplotlib.pyplot as plt
import numpy as np

import zavik

rng = np.random.default_rng(1)
n = 4000
t = rng.uniform(zavik.mjd2000(2015), zavik.mjd2000(2019), n)
r = rng.uniform(6700.0, 6900.0, n)
theta = np.degrees(np.arccos(rng.uniform(-1, 1, n)))
phi = rng.uniform(-180, 180, n)
br, bt, bp = zavik.Model("igrf14").synth_values(t, r, theta, phi, nmax=8)
br = br + rng.normal(0, 2.0, n)
br[::100] += 300.0  # outliers
res = zavik.fit(t, r, theta, phi, B_radius=br, B_theta=bt + rng.normal(0, 2.0, n), B_phi=bp + rng.normal(0, 2.0, n),
                sigma=2.0, nmax=8, order=4, knot_step=1.0, span=(zavik.mjd2000(2015), zavik.mjd2000(2019)))
fig, ax = plt.subplots(figsize=(7, 4))
ax.hist(res.residuals["B_radius"], bins=np.linspace(-10, 10, 81), label="B_radius")
ax.hist(res.residuals["B_theta"], bins=np.linspace(-10, 10, 81), alpha=0.6, label="B_theta")
ax.set_xlabel("residual (nT)")
ax.set_ylabel("records")
ax.legend()
ax.set_title(f"{res.iterations} iterations; B_radius weighted rms {res.misfits['B_radius']['weighted_rms']:.3f}")
