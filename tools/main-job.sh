#!/usr/bin/env bash
# Runs the three programs on the default model (IGRF-13 in the model's
# spline form), in the working folder BUILD/default that holds its
# zavik_30.cof: the field at the Niemegk observatory, the Gauss coefficients
# at 2007.5 at the surface, and the global map of 2007.5 at the surface.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
cd "$build/default"
echo "== pointfield: Niemegk observatory (geocentric co-latitude 38.103, longitude 12.675 E, radius 6364.98 km), 2007.5"
printf '6364.98\n38.103\n12.675\n2007.5\n' | "$build/pointfield"
echo
echo "== coefsnap: Gauss coefficients of the field at 2007.5, radius 6371.2 km -> coefsnap.out"
printf '2007.5\n6371.2\nF\n' | "$build/coefsnap"
echo
head -n 7 coefsnap.out
echo "== fieldmap: the field at 2007.5 on the surface -> fieldmap.out"
printf '6371.2\n2007.5\n0\n' | "$build/fieldmap"
echo
head -n 3 fieldmap.out
echo "($(wc -l < fieldmap.out) lines in $build/default/fieldmap.out)"
