#!/usr/bin/env python3
"""zavik serve under a mixed load, on loopback: the latency of cheap
requests while costly ones run, and the server's memory over a soak.

    bench/serve_soak.py ZAVIK [--seconds 60]

Starts the server on a free loopback port and measures, in turn:
  1. `field` alone: its p50 and p99 over 2,000 requests, and the page's
     JSON map (a 2-degree F grid) over 50;
  2. the same while 4 clients loop PNG grids and 15 loop `coords` by the
     pole on CHAOS-8.1;
  3. a soak of that mix with `field` and `points` clients for --seconds
     (at most 300): the resident memory after the first 10 s and at the end.
Every loop is bounded in count and time; only 127.0.0.1 is talked to."""
import argparse
import http.client
import os
import statistics
import subprocess
import threading
import time


def start(zavik):
    proc = subprocess.Popen([zavik, "serve", "--port", "0", "--no-log", "--time-limit", "60"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    line = proc.stderr.readline()
    port = int(line.split("http://127.0.0.1:")[1].split("/")[0])
    return proc, port


def resident_mb(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return float("nan")


def timed(port, path, count, method="GET", body=None):
    """Seconds of each of count requests on one kept-alive connection."""
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    out = []
    for _ in range(count):
        t = time.perf_counter()
        c.request(method, path, body=body, headers={"Content-Type": "text/csv"} if body else {})
        r = c.getresponse()
        r.read()
        out.append(time.perf_counter() - t)
    c.close()
    return out


def quantiles(xs):
    xs = sorted(xs)
    return xs[len(xs) // 2] * 1e3, xs[min(len(xs) - 1, int(0.99 * len(xs)))] * 1e3


FIELD = "/api/v1/field?latitude=52.07&longitude=12.68&date=2020-06-01"
MAP = "/api/v1/grid?date=2020-06-01&step=2&element=F"
PNG = "/api/v1/grid?date=2020-06-01&step=2&element=F&format=png"
POLE = "/api/v1/coords?latitude=89.9&longitude=0&date=2020&model=chaos-8.1"
POINTS = ("\n".join(f"2020.5,{(i * 7) % 170 - 85},{(i * 13) % 360 - 180},0" for i in range(1000)) + "\n").encode()


def loop(port, path, stop, counter, method="GET", body=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    n = 0
    while not stop.is_set() and n < 100000:
        try:
            c.request(method, path, body=body, headers={"Content-Type": "text/csv"} if body else {})
            c.getresponse().read()
        except (OSError, http.client.HTTPException):
            c.close()
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        n += 1
    counter.append(n)
    c.close()


def with_load(port, clients, seconds=None, during=None):
    stop, counts, threads = threading.Event(), [], []
    for path, n, method, body in clients:
        for _ in range(n):
            t = threading.Thread(target=loop, args=(port, path, stop, counts, method, body), daemon=True)
            t.start()
            threads.append(t)
    time.sleep(1.0)  # the load under way
    try:
        return during() if during else None
    finally:
        stop.set()
        for t in threads:
            t.join(150)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("zavik")
    ap.add_argument("--seconds", type=float, default=60)
    a = ap.parse_args()
    seconds = min(max(a.seconds, 15.0), 300.0)
    proc, port = start(a.zavik)
    try:
        timed(port, FIELD, 200)
        idle_field, idle_map = quantiles(timed(port, FIELD, 2000)), quantiles(timed(port, MAP, 50))
        heavy = [(PNG, 4, "GET", None), (POLE, 15, "GET", None)]
        loaded_field, loaded_map = with_load(
            port, heavy, during=lambda: (quantiles(timed(port, FIELD, 2000)), quantiles(timed(port, MAP, 50))))
        print(f"field p50/p99 idle {idle_field[0]:.3f}/{idle_field[1]:.3f} ms, under load "
              f"{loaded_field[0]:.3f}/{loaded_field[1]:.3f} ms ({loaded_field[1] / idle_field[1]:.2f}x)")
        print(f"JSON map p50/p99 idle {idle_map[0]:.1f}/{idle_map[1]:.1f} ms, under load "
              f"{loaded_map[0]:.1f}/{loaded_map[1]:.1f} ms ({loaded_map[1] / idle_map[1]:.2f}x)")
        mix = heavy + [(FIELD, 8, "GET", None), ("/api/v1/points", 4, "POST", POINTS)]
        marks = {}

        def soak():
            time.sleep(10)
            marks["10 s"] = resident_mb(proc.pid)
            time.sleep(seconds - 10)
            marks["end"] = resident_mb(proc.pid)

        with_load(port, mix, during=soak)
        print(f"soak of {seconds:.0f} s: resident {marks['10 s']:.0f} MB after 10 s, {marks['end']:.0f} MB at the "
              f"end ({marks['end'] / marks['10 s']:.2f}x)")
    finally:
        proc.terminate()
        proc.wait(60)


if __name__ == "__main__":
    main()
