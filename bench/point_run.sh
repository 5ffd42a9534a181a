#!/usr/bin/env bash
# A whole `zavik point` run on 10^6 geodetic records with distinct times,
# from a file to a file (reading, parsing, evaluation, formatting, writing),
# next to GeographicLib's SphericalHarmonic compute alone for as many points
# at the same degree on one core (from bench_points).
#   bench/point_run.sh [BUILD]       (BUILD: the build folder, default build)
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk 'BEGIN { srand(1); for (i = 0; i < 1000000; i++)
  printf "%.7f %.5f %.5f %.3f\n", 2000.01 + 11.48 * rand(), -90 + 180 * rand(), -180 + 360 * rand(), 800 * rand() }' \
  > "$work/records.txt"
best() {  # best wall time of three runs, in seconds
  local b=""
  for _ in 1 2 3; do
    local s e
    s=$(date +%s.%N)
    "$@" > /dev/null
    e=$(date +%s.%N)
    b=$(awk -v b="$b" -v s="$s" -v e="$e" 'BEGIN { t = e - s; print (b == "" || t < b) ? t : b }')
  done
  echo "$b"
}
all=$(best "$build/zavik" point -o "$work/out.txt" "$work/records.txt")
one=$(best "$build/zavik" point --threads 1 -o "$work/out.txt" "$work/records.txt")
peer=$("$build/bench_points" --benchmark_filter=Peer --benchmark_format=csv 2>/dev/null |
       awk -F, '/BM_PeerSphericalHarmonic/ { print $4 / 1e3 / 20000 * 1e6 }')  # ms per 20000 points -> s per 1e6
echo "zavik point, 10^6 records file to file, all cores: $all s"
echo "zavik point, 10^6 records file to file, one thread: $one s"
echo "GeographicLib SphericalHarmonic compute alone, 10^6 points, one core: $peer s"
