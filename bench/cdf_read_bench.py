"""Reading a day of Swarm 1 Hz data (86,400 records: Timestamp, Latitude,
Longitude, Radius, F, B_NEC) from CDF by zavik.read_cdf, beside reading the
same arrays from NumPy's own binary file (numpy.load of an .npz).

    PYTHONPATH=build/python python3 bench/cdf_read_bench.py

Prints the best of several runs of each, and their ratio.
"""

import os
import tempfile
import time

import numpy as np
import xarray as xr

import zavik


def day_of_records(n=86400):
    rng = np.random.default_rng(1)
    t = np.datetime64("2016-01-01T00:00:00", "ns") + np.arange(n) * np.timedelta64(1, "s")
    b = rng.normal(0, 20000, (n, 3))
    return xr.Dataset(
        {"Latitude": ("Timestamp", rng.uniform(-90, 90, n)), "Longitude": ("Timestamp", rng.uniform(-180, 180, n)),
         "Radius": ("Timestamp", rng.uniform(6.8e6, 6.9e6, n)), "F": ("Timestamp", np.linalg.norm(b, axis=1)),
         "B_NEC": (("Timestamp", "NEC"), b)},
        coords={"Timestamp": t})


def best(fn, runs=7):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def main():
    ds = day_of_records()
    with tempfile.TemporaryDirectory() as d:
        plain, packed, npz = (os.path.join(d, n) for n in ("plain.cdf", "gzip.cdf", "day.npz"))
        zavik.write_cdf(ds, plain, compress=False)
        zavik.write_cdf(ds, packed, compress=True)
        np.savez(npz, **{k: ds[k].values for k in ds.variables})

        def numpy_read():
            with np.load(npz) as f:
                return {k: f[k] for k in f.files}

        t_np = best(numpy_read)
        t_plain = best(lambda: zavik.read_cdf(plain))
        t_gzip = best(lambda: zavik.read_cdf(packed))
        print(f"numpy.load (.npz)            {t_np * 1e3:8.2f} ms")
        print(f"zavik.read_cdf, stored       {t_plain * 1e3:8.2f} ms  ({t_plain / t_np:.2f}x)")
        print(f"zavik.read_cdf, GZIP         {t_gzip * 1e3:8.2f} ms  ({t_gzip / t_np:.2f}x)")


if __name__ == "__main__":
    main()
