"""
The radial field at the core surface
====================================

B_r of CHAOS-8.1's core field to degree 13 at the core-mantle boundary
(3485 km from the centre) in 2020, the map zavik grid --radius 3485
--element Br --nmax 13 draws (higher degrees, dominated by the crust's
field at the surface, are left out, as core-surface maps usually do).
"""
import zavik
import zavik.plot

model = zavik.Model("chaos-8.1-core")
fig = zavik.plot.plot_map(model, "Br", time=zavik.mjd2000(2020, 1, 1), radius=3485.0, step=2.0, nmax=13)
