"""
Quasi-dipole latitudes on a map
===============================

The field's intensity F of IGRF-14 in 2025 with lines of quasi-dipole
latitude every 10 degrees, traced along the field lines.
"""
import zavik
import zavik.plot

fig = zavik.plot.plot_map(zavik.Model("igrf14"), "F", time=zavik.mjd2000(2025, 1, 1), step=2.0, graticule="qd")
