"""
Observatory minutes from seconds
================================

Lanoka's one-second variation data of 2020-01-06 filtered to one-minute
values by INTERMAGNET's Gaussian filter, beside the minutes USGS
published from the same seconds.
"""
import os

import matplotlib.dates as mdates
import matplotlib.pyplot as plt

import zavik

data = os.environ.get("ZAVIK_DATA_DIR", os.path.join("..", "..", "..", "data"))
seconds = zavik.read_iaga2002(os.path.join(data, "iaga2002", "LLO20200106vsec.sec"))
published = zavik.read_iaga2002(os.path.join(data, "iaga2002", "LLO20200106vmin.min"))
minutes = zavik.observatory.filter(seconds, to="minute")
c = list(published.data_vars)[0]
fig, ax = plt.subplots(figsize=(7, 4))
ax.plot(seconds["time"].values, seconds[c].values, lw=0.5, color="0.6", label="seconds")
ax.plot(minutes["time"].values, minutes[c].values, "-", label="zavik minutes")
ax.plot(published["time"].values, published[c].values, ".", ms=3, label="published minutes")
ax.set_ylabel(f"{c} (nT)")
ax.legend()
ax.xaxis.set_major_formatter(mdates.DateFormatter("%H:%M"))
ax.set_xlabel("2020-01-06 (UTC)")
