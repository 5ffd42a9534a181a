#!/usr/bin/env bash
# Replays the fuzzing corpus through the readers: every file of
# corpus/KIND through its reader, in the library's driver (zavik_fuzz) and
# in the command as users run it. A run may refuse its input (status 1 or
# 2, one line on standard error) but must never crash, hang, or report a
# sanitizer error. Seconds, not a fuzzing session.
#   tests/fuzz/replay.sh BUILD   (the build folder holding zavik and zavik_fuzz)
set -uo pipefail
build=$(cd "${1:?usage: replay.sh BUILD}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
model="$here/../../data/IGRF14.shc"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Tables the commands build are kept in the run's own folder.
export ZAVIK_CACHE_DIR="$work/cache"
# Sanitizer reports end the run with a status of their own.
export ASAN_OPTIONS="exitcode=99:abort_on_error=0:halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="exitcode=99:halt_on_error=1:print_stacktrace=1"
failed=0
runs=0
check() {  # check ALLOWED-STATUSES FILE COMMAND...
  local allowed=$1 file=$2
  shift 2
  local status=0
  (cd "$work" && timeout 60 "$@" > "$work/out" 2> "$work/err") || status=$?
  runs=$((runs + 1))
  if [[ " $allowed " != *" $status "* ]] || grep -qE "runtime error:|AddressSanitizer|LeakSanitizer" "$work/err"; then
    echo "FAILED: $file (status $status): $*"
    head -n 20 "$work/err"
    failed=$((failed + 1))
  fi
}
for kind in shc cof wmm; do
  for f in "$here/corpus/$kind"/*; do
    check "0" "$f" "$build/zavik_fuzz" "$kind" "$f"
    check "0" "$f" "$build/zavik_fuzz" model "$f"
    check "0 1 2" "$f" "$build/zavik" info --model "$f"
  done
done
for f in "$here/corpus/iaga"/*; do
  check "0" "$f" "$build/zavik_fuzz" iaga "$f"
  check "0 1 2" "$f" "$build/zavik" residuals --model "$model" "$f"
  check "0 1 2" "$f" "$build/zavik" residuals --model "$model" --mean hour "$f"
  check "0 1 2" "$f" "$build/zavik" fit --nmax 1 --knot-step 1 --lambda-t 1 -o "$work/o.shc" "$f"
done
for f in "$here/corpus/points"/*; do
  check "0 1 2" "$f" "$build/zavik" point --model "$model" "$f"
  check "0 1 2" "$f" "$build/zavik" point --model "$model" --height-unit m --csv "$f"
  check "0 1 2" "$f" "$build/zavik" coords --model "$model" "$f"
done
base="$here/corpus/fit/records.txt"
fit=(fit --nmax 1 --lambda-t 1 --mjd2000 --geocentric -o "$work/o.shc")
for f in "$here/corpus/fit"/*; do
  check "0 1 2" "$f" "$build/zavik" "${fit[@]}" --knot-step 1 "$f"
done
for f in "$here/corpus/knots"/*; do
  check "0 1 2" "$f" "$build/zavik" "${fit[@]}" --knots "$f" "$base"
done
for f in "$here/corpus/sv"/*; do
  check "0 1 2" "$f" "$build/zavik" "${fit[@]}" --knot-step 1 "$base" "$f"
done
for kind in entry names; do
  for f in "$here/corpus/$kind"/*; do
    check "0" "$f" "$build/zavik_fuzz" "$kind" "$f"
  done
done
for f in "$here/corpus/cdf"/*; do
  check "0" "$f" "$build/zavik_fuzz" cdf "$f"
done
for f in "$here/corpus/mseed"/*; do
  check "0" "$f" "$build/zavik_fuzz" mseed "$f"
  check "0 1 2" "$f" "$build/zavik" observatory filter --to hour "$f"
  check "0 1 2" "$f" "$build/zavik" observatory convert "$f" -o "$work/c.sec"
done
for f in "$here/corpus/filter"/*; do
  check "0" "$f" "$build/zavik_fuzz" filter "$f"
done
for f in "$here/corpus/qdl"/*; do
  check "0" "$f" "$build/zavik_fuzz" qdl "$f"
done
for f in "$here/corpus/table"/*; do
  check "0 1 2" "$f" "$build/cofbuild" --epochs 2000.0,2005.0 "$f" "$work/t.cof"
done
# The server's parameters and bodies: each request of corpus/serve (a line
# "METHOD TARGET", then body lines up to the next request) sent to a server
# on loopback, which must answer every one with a status it documents and
# stay up.
if [ -x "$build/zavik" ] && command -v python3 > /dev/null; then
  for f in "$here/corpus/serve"/*; do
    runs=$((runs + 1))
    if ! (cd "$work" && timeout 120 python3 - "$build/zavik" "$f" > "$work/out" 2> "$work/err" <<'PY'
import subprocess, sys, urllib.request, urllib.error
zavik, path = sys.argv[1], sys.argv[2]
proc = subprocess.Popen([zavik, "serve", "--port", "0", "--no-log"], stderr=subprocess.PIPE, text=True)
try:
    line = proc.stderr.readline()
    port = int(line.rsplit(":", 1)[1].split()[0].strip("/"))
    requests, current = [], None
    for text in open(path, encoding="utf-8", errors="surrogateescape").read().splitlines():
        if text.startswith(("GET ", "POST ")):
            current = [text, []]
            requests.append(current)
        elif current is not None:
            current[1].append(text)
    for (head, body) in requests:
        method, target = head.split(" ", 1)
        data = ("\n".join(body) + "\n").encode("utf-8", "surrogateescape") if method == "POST" else None
        req = urllib.request.Request(f"http://127.0.0.1:{port}{target}", data=data, method=method)
        if data is not None:
            req.add_header("Content-Type", "application/json" if data[:1] in (b"{", b"[") else "text/csv")
        try:
            status = urllib.request.urlopen(req, timeout=60).status
        except urllib.error.HTTPError as e:
            status = e.code
        if status not in (200, 400, 404, 413, 414, 503):
            sys.exit(f"{head}: status {status}")
        if proc.poll() is not None:
            sys.exit(f"{head}: the server stopped")
finally:
    proc.terminate()
    proc.wait(timeout=60)
PY
    ) || grep -qE "runtime error:|AddressSanitizer|LeakSanitizer" "$work/err"; then
      echo "FAILED: $f (the server)"
      head -n 20 "$work/err"
      failed=$((failed + 1))
    fi
  done
fi
# The server's own reading of requests (framing, the query, the header's
# bytes): each raw request of corpus/http sent on a connection of its own
# to a server on loopback, which must answer it with a status it documents
# or close the connection, and still answer a health request after it.
if [ -x "$build/zavik" ] && command -v python3 > /dev/null; then
  runs=$((runs + 1))
  if ! (cd "$work" && timeout 300 python3 - "$build/zavik" "$here/corpus/http" > "$work/out" 2> "$work/err" <<'PY'
import os, socket, subprocess, sys, time
zavik, folder = sys.argv[1], sys.argv[2]
proc = subprocess.Popen([zavik, "serve", "--port", "0", "--no-log", "--read-timeout", "2", "--idle-timeout", "2"],
                        stderr=subprocess.PIPE, text=True)
documented = {b"200", b"304", b"400", b"404", b"405", b"413", b"414", b"431", b"503"}
try:
    line = proc.stderr.readline()
    port = int(line.rsplit(":", 1)[1].split()[0].strip("/"))
    for name in sorted(os.listdir(folder)):
        data = open(os.path.join(folder, name), "rb").read()
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.sendall(data)
        out = b""
        try:
            while chunk := s.recv(65536):
                out += chunk
        except (socket.timeout, ConnectionResetError):
            pass
        s.close()
        statuses = [part[9:12] for part in out.split(b"\r\n") if part.startswith(b"HTTP/1.")]
        if any(st not in documented for st in statuses):
            sys.exit(f"{name}: status {statuses}")
        h = socket.create_connection(("127.0.0.1", port), timeout=10)
        h.sendall(b"GET /api/v1/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        if not h.recv(100).startswith(b"HTTP/1.1 200"):
            sys.exit(f"{name}: no health answer after it")
        h.close()
        if proc.poll() is not None:
            sys.exit(f"{name}: the server stopped")
finally:
    proc.terminate()
    proc.wait(timeout=60)
PY
  ) || grep -qE "runtime error:|AddressSanitizer|LeakSanitizer" "$work/err"; then
    echo "FAILED: corpus/http (the server's reading of requests)"
    head -n 20 "$work/err" "$work/out"
    failed=$((failed + 1))
  fi
fi
echo "fuzz corpus: $((runs - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
