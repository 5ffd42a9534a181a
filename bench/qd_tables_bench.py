"""Records per second of QD coordinates by exact tracing and by the default
path (tables of the mapping where they cost less than tracing), side by
side, on three sets of records, each with an empty cache folder (so that
the default path's figures include building its tables):

- surface: places uniform on the sphere at 0-40 km, one epoch (2020.5);
  (times are MJD2000 days, as zavik.coords takes numbers)
- satellite: 300-800 km, times uniform over 2019-2022;
- high: 1,369 rows like eoxmagmod's test set, times over 2000-2030 at 1-2
  Earth radii (geocentric), repeated to the count.

Then the rate on one core with the surface set's tables built, and the QD
latitude of the tables against tracing on a random subset.

    PYTHONPATH=build/python python3 bench/qd_tables_bench.py [--counts 10000,100000,1000000] [--model data/IGRF14.shc]
"""
import argparse
import os
import tempfile
import time

import numpy as np

import zavik
import zavik.coords


def to_days(year):
    """MJD2000 days of a decimal year (years of 365.25 days)."""
    return (year - 2000.0) * 365.25


def records(kind, n, rng):
    if kind == "surface":
        lat = np.degrees(np.arcsin(rng.uniform(-1.0, 1.0, n)))
        return np.full(n, to_days(2020.5)), lat, rng.uniform(-180, 180, n), rng.uniform(0, 40, n), False
    if kind == "satellite":
        lat = np.degrees(np.arcsin(rng.uniform(-1.0, 1.0, n)))
        return rng.uniform(to_days(2019.0), to_days(2022.0), n), lat, rng.uniform(-180, 180, n), rng.uniform(300, 800, n), False
    base = np.random.default_rng(1369)
    m = 1369
    t = base.uniform(to_days(2000.0), to_days(2030.0), m)
    lat = np.degrees(np.arcsin(base.uniform(-1.0, 1.0, m)))
    lon = base.uniform(-180, 180, m)
    r = base.uniform(1.0, 2.0, m) * 6371.2
    k = np.arange(n) % m
    return t[k], lat[k], lon[k], r[k], True


def rate(fn, n):
    t0 = time.perf_counter()
    fn()
    return n / (time.perf_counter() - t0)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--counts", default="10000,100000,1000000")
    p.add_argument("--model", default="data/IGRF14.shc")
    a = p.parse_args()
    model = zavik.Model(a.model)
    counts = [int(c) for c in a.counts.split(",")]
    rng = np.random.default_rng(5)
    print("| set | records | exact (records/s) | default (records/s) | default / exact |")
    print("|---|---|---|---|---|")
    for kind in ("surface", "satellite", "high"):
        for n in counts:
            t, lat, lon, h, geocentric = records(kind, n, rng)
            with tempfile.TemporaryDirectory() as cache:
                os.environ["ZAVIK_CACHE_DIR"] = cache
                zavik.coords.clear_cache()
                exact = rate(lambda: zavik.coords.qd(t, lat, lon, h, model=model, geocentric=geocentric,
                                                     exact=True), n)
                default = rate(lambda: zavik.coords.qd(t, lat, lon, h, model=model, geocentric=geocentric), n)
                zavik.coords.clear_cache()
            print(f"| {kind} | {n:,} | {exact:,.0f} | {default:,.0f} | {default / exact:.2f} |", flush=True)
    # Tables built: one core, 10^6 surface places.
    n = 10**6
    t, lat, lon, h, _ = records("surface", n, rng)
    with tempfile.TemporaryDirectory() as cache:
        os.environ["ZAVIK_CACHE_DIR"] = cache
        zavik.coords.clear_cache()
        t0 = time.perf_counter()
        zavik.coords.qd(t[:10], lat[:10], lon[:10], h[:10], model=model, exact=False)
        print(f"\nfirst build of the surface set's tables (3 levels, all cores): {time.perf_counter() - t0:.2f} s")
        one = rate(lambda: zavik.coords.qd(t, lat, lon, h, model=model, exact=False, threads=1), n)
        print(f"10^6 surface places, tables built, one core: {one:,.0f} records/s")
        q = zavik.coords.qd(t, lat, lon, h, model=model, exact=False)
        k = rng.choice(n, 5000, replace=False)
        e = zavik.coords.qd(t[k], lat[k], lon[k], h[k], model=model, exact=True)
        print(f"QD latitude against tracing (5,000 of them): max {np.nanmax(np.abs(q[0][k] - e[0])):.4f} deg, "
              f"traced {np.sum(q[0][k] == e[0])} of 5,000")
        zavik.coords.clear_cache()


if __name__ == "__main__":
    main()
