#!/usr/bin/env bash
# A whole `zavik residuals` run on a year of one-minute values of one
# station (525,600 records: Boulder's day of November 2014 repeated with
# the dates of 2015), file to file, next to `zavik point` on the same
# records (time, geodetic latitude, longitude and the elevation as height).
#   bench/residuals_run.sh [BUILD] [DATA]   (defaults: build, data)
set -euo pipefail
build=${1:-build}
data=${2:-data}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
day="$data/iaga2002/bou20141101vmin.min"
/usr/bin/python3 - "$day" "$work" <<'PY'
import datetime, sys
day, work = sys.argv[1], sys.argv[2]
lines = open(day).read().splitlines()
cut = next(i for i, l in enumerate(lines) if l.startswith("DATE"))
header, records = lines[:cut + 1], [l[23:] for l in lines[cut + 1:]]  # values after the time and DOY
with open(f"{work}/year.min", "w") as out, open(f"{work}/points.txt", "w") as points:
    out.write("\n".join(header) + "\n")
    start = datetime.datetime(2015, 1, 1)
    for d in range(365):
        date = start + datetime.timedelta(days=d)
        doy = d + 1
        for m, values in enumerate(records):
            t = date + datetime.timedelta(minutes=m)
            stamp = t.strftime("%Y-%m-%d %H:%M:%S.000")
            out.write(f"{stamp} {doy:03d}{values[4:]}\n")
            points.write(f"{t.strftime('%Y-%m-%dT%H:%M:%S')} 40.137 254.764 1.682\n")
PY
best() {  # best wall time of three runs, in seconds
  local b=""
  for _ in 1 2 3; do
    local s e
    s=$(date +%s.%N)
    "$@" > /dev/null 2>&1
    e=$(date +%s.%N)
    b=$(awk -v b="$b" -v s="$s" -v e="$e" 'BEGIN { t = e - s; print (b == "" || t < b) ? t : b }')
  done
  echo "$b"
}
model="$data/IGRF14.shc"
res=$(best "$build/zavik" residuals --model "$model" -o "$work/res.txt" "$work/year.min")
pt=$(best "$build/zavik" point --model "$model" -o "$work/pt.txt" "$work/points.txt")
hourly=$(best "$build/zavik" residuals --model "$model" --mean hour -o "$work/hour.txt" "$work/year.min")
echo "records: $(grep -c '^2015' "$work/year.min")"
echo "zavik residuals, every record: $res s"
echo "zavik point, the same records: $pt s"
echo "zavik residuals --mean hour:   $hourly s"
awk -v r="$res" -v p="$pt" 'BEGIN { printf "residuals / point: %.2f (goal: at most 1.20)\n", r / p }'
