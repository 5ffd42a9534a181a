"""
A field line, footpoint to footpoint
====================================

The line of IGRF-14's field through a place 110 km above central Sweden (62 N, 19 E) in 2025, traced
from its southern footpoint to its northern one: height against geodetic
latitude.
"""
import matplotlib.pyplot as plt

import zavik
import zavik.coords

line = zavik.coords.trace_field_line(zavik.mjd2000(2025, 1, 1), 62.0, 19.0, 110.0)
fig, ax = plt.subplots(figsize=(7, 4))
ax.plot(line[:, 0], line[:, 2])
ax.set_xlabel("geodetic latitude (degrees)")
ax.set_ylabel("height (km)")
ax.set_title(f"apex at {line[:, 2].max():.0f} km")
