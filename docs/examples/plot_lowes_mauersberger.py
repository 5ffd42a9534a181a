"""
The Lowes-Mauersberger spectrum of IGRF-14 and CHAOS
====================================================

R_n at the Earth's surface in 2020: IGRF-14 to degree 13 beside CHAOS-8.1
(core and lithosphere) to degree 185, where the crustal field takes over
from the core's beyond degree 14.
"""
import matplotlib.pyplot as plt

import zavik
import zavik.plot

fig, ax = plt.subplots(figsize=(7, 5))
zavik.plot.plot_spectrum(zavik.Model("chaos-8.1"), zavik.mjd2000(2020, 1, 1), ax=ax)
zavik.plot.plot_spectrum(zavik.Model("igrf14"), zavik.mjd2000(2020, 1, 1), ax=ax)
ax.lines[0].set_label("CHAOS-8.1")
ax.lines[1].set_label("IGRF-14")
ax.legend()
ax.set_title("R_n at the Earth's surface, 2020-01-01")
