#!/usr/bin/env python3
"""A day of one-second data (86,400 records, four components) filtered to
one-minute values, and a day of 10 Hz samples (864,000 a component) to
one-second values: zavik.observatory.filter (INTERMAGNET's Gaussian, the
90% rule and renormalised weights) beside a NumPy convolution of the same
data with the same 91 weights (no gaps: np.convolve, then every 60th).
    PYTHONPATH=build/python /usr/bin/python3 bench/filter_bench.py"""
import time

import numpy as np
import xarray as xr

import zavik
import zavik.observatory as obs


def main():
    n = 86400
    rng = np.random.default_rng(4)
    t = np.datetime64("2020-01-06T00:00:00.000") + np.arange(n) * np.timedelta64(1000, "ms")
    data = {c: ("time", 20000.0 + np.cumsum(rng.normal(0, 0.05, n)), {"units": "nT"}) for c in "XYZF"}
    attrs = {"station": "SYN", "station_name": "", "latitude": 45.0, "longitude": 10.0, "elevation": 100.0,
             "reported": "XYZF", "orientation": "", "sampling": "", "data_type": "variation",
             "interval_type": "1-second", "interval_s": 1.0, "source": "", "comments": "", "components": list("XYZF")}
    ds = xr.Dataset(data, coords={"time": t}, attrs=attrs)

    def best(f, k=5):
        times = []
        for _ in range(k):
            s = time.perf_counter()
            f()
            times.append(time.perf_counter() - s)
        return min(times)

    ours = best(lambda: obs.filter(ds, to="minute"))
    k = np.arange(-45, 46) - 0.5
    w = np.exp(-0.5 * (k / 15.8734) ** 2)
    w /= w.sum()
    values = [ds[c].values for c in "XYZF"]
    numpy = best(lambda: [np.convolve(v, w[::-1], mode="same")[::60] for v in values])
    print(f"zavik.observatory.filter, a day of one-second data, 4 components: {ours * 1e3:.1f} ms")
    print(f"NumPy convolution of the same (no gap rule): {numpy * 1e3:.1f} ms")

    # A day of 10 Hz samples (864,000 a component) to one-second values by
    # USGS's 123-tap filter, beside NumPy with the same taps.
    n10 = 864000
    t10 = np.datetime64("2020-01-06T00:00:00.000") + np.arange(n10) * np.timedelta64(100, "ms")
    data10 = {c: ("time", 20000.0 + np.cumsum(rng.normal(0, 0.01, n10)), {"units": "nT"}) for c in "XYZF"}
    ds10 = xr.Dataset(data10, coords={"time": t10}, attrs=dict(attrs, interval_type="", interval_s=0.1))
    ours10 = best(lambda: obs.filter(ds10, to="second"), k=3)
    kk = np.arange(123)
    x = 0.05 * (kk - 61)
    taps = (0.42 - 0.5 * np.cos(2 * np.pi * kk / 122) + 0.08 * np.cos(4 * np.pi * kk / 122)) * np.sinc(x)
    taps /= taps.sum()
    values10 = [ds10[c].values for c in "XYZF"]
    numpy10 = best(lambda: [np.convolve(v, taps[::-1], mode="same")[::10] for v in values10], k=3)
    print(f"zavik.observatory.filter, a day of 10 Hz data to seconds, 4 components: {ours10 * 1e3:.1f} ms")
    print(f"NumPy convolution of the same (no gap rule): {numpy10 * 1e3:.1f} ms")


if __name__ == "__main__":
    main()
