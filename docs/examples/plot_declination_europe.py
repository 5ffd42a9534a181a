"""
Declination over Europe
=======================

The declination of IGRF-14 in 2025 over Europe, with isogonic lines (the
lines of equal declination), from a regional grid of the model.
"""
import zavik
import zavik.plot

model = zavik.Model("igrf14")
grid = model.grid(zavik.mjd2000(2025, 1, 1), step=0.5, region=(-15.0, 40.0, 34.0, 72.0))
fig = zavik.plot.plot_map(grid, "D", contours=True)
