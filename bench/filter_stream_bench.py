#!/usr/bin/env python3
"""10 Hz miniSEED files of 6 and 24 hours (four components) filtered to
one-second values by `zavik observatory filter --to second`: time and peak
resident memory of each, to show memory flat in the file's length. The
files are made here: synthetic IAGA-2002 text at 10 Hz, turned into
miniSEED by `zavik observatory convert`.
    python3 bench/filter_stream_bench.py build/zavik"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np


def iaga_10hz(path, hours, rng):
    n = int(hours * 36000)
    header = [" Format                 IAGA-2002                                    |",
              " IAGA CODE              SYN                                          |",
              " Geodetic Latitude      45.000                                       |",
              " Geodetic Longitude     10.000                                       |",
              " Elevation              100                                          |",
              " Reported               XYZF                                         |",
              "DATE       TIME         DOY     SYNX      SYNY      SYNZ      SYNF   |"]
    walk = 20000.0 + np.cumsum(rng.normal(0, 0.01, (n, 4)), axis=0)
    with open(path, "w") as f:
        f.write("\n".join(header) + "\n")
        for k in range(n):
            s = k / 10.0
            f.write(f"2020-01-06 {int(s // 3600):02d}:{int(s // 60 % 60):02d}:{s % 60:06.3f} 006   "
                    f"{walk[k, 0]:10.2f}{walk[k, 1]:10.2f}{walk[k, 2]:10.2f}{walk[k, 3]:10.2f}\n")


def main():
    zavik = sys.argv[1] if len(sys.argv) > 1 else "build/zavik"
    rng = np.random.default_rng(2)
    with tempfile.TemporaryDirectory() as d:
        for hours in (6, 24):
            text, ms = os.path.join(d, f"syn{hours}.sec"), os.path.join(d, f"syn{hours}.mseed")
            iaga_10hz(text, hours, rng)
            subprocess.run([zavik, "observatory", "convert", text, "-o", ms], check=True)
            # GNU time's peak resident set of the filter alone (kB).
            t0 = time.perf_counter()
            done = subprocess.run(["/usr/bin/time", "-f", "%M", zavik, "observatory", "filter", "--to", "second", ms,
                                   "-o", os.path.join(d, "out.sec")], check=True, capture_output=True, text=True)
            elapsed = time.perf_counter() - t0
            peak_kb = int(done.stderr.strip().splitlines()[-1])
            print(f"{hours:2d} h of 10 Hz ({os.path.getsize(ms) / 1e6:.0f} MB miniSEED): {elapsed:.2f} s, "
                  f"peak resident memory {peak_kb / 1024:.0f} MB")


if __name__ == "__main__":
    main()
