"""
Secular variation at an observatory, beside a day of its data
=============================================================

The secular variation of Z at Boulder from 2000 to 2025 by CHAOS-8.1 and
by IGRF-14 (whose five-year pieces show as steps), and below it a day of
Boulder's one-minute H (2014-11-01, variation data, less its day's mean):
what the observatory adds to a model, hour by hour.
"""
import os

import matplotlib.dates as mdates
import matplotlib.pyplot as plt

import zavik
import zavik.plot

data = os.environ.get("ZAVIK_DATA_DIR", os.path.join("..", "..", "..", "data"))
day = zavik.read_iaga2002(os.path.join(data, "iaga2002", "bou20141101vmin.min"))
lat, lon, h = day.attrs["latitude"], day.attrs["longitude"], day.attrs["elevation"] / 1000.0
fig, (top, bottom) = plt.subplots(2, 1, figsize=(7, 7))
for name in ("chaos-8.1-core", "igrf14"):
    zavik.plot.plot_timeseries(zavik.Model(name), lat, lon, h, "2000-01-01", "2025-01-01", element="Z", deriv=1, ax=top)
top.legend(["CHAOS-8.1 core", "IGRF-14"])
top.set_title("dZ/dt at Boulder (nT/yr)")
H = day["H"] - day["H"].mean()
bottom.plot(day["time"].values, H.values)
bottom.set_ylabel("H less its mean (nT)")
bottom.set_title("Boulder, 2014-11-01, one-minute variation data")
bottom.xaxis.set_major_formatter(mdates.DateFormatter("%H:%M"))
fig.tight_layout()
