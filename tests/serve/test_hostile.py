"""zavik serve under hostile traffic, on loopback, in bounded loops: framing
that a proxy could read two ways, pipelining, methods, HEAD, oversized
headers, slow and idle connections, caching, CORS and the metrics. Each
case ends with a health request that must be answered within 1 s (5 s
under the sanitizers)."""
import json
import os
import resource
import socket
import threading
import time

import pytest

from conftest import Server, wait_until

SLACK = 5.0 if os.environ.get("ZAVIK_SANITIZED") else 1.0


def q(**params):
    import urllib.parse
    return "?" + urllib.parse.urlencode(params)


def exchange(port, data, timeout=5.0):
    """Sends bytes on a new connection: what comes back, and whether the
    server closed the connection (False: it was left open)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.sendall(data)
    out, closed = b"", False
    s.settimeout(0.5)
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            if out:
                break
            continue
        except ConnectionResetError:
            closed = True
            break
        if not chunk:
            closed = True
            break
        out += chunk
    s.close()
    return out, closed


def healthy(server):
    start = time.monotonic()
    status = server.get("/api/v1/health", timeout=10)[0]
    return status == 200 and time.monotonic() - start < SLACK


@pytest.fixture(scope="module")
def server():
    s = Server()
    yield s
    rc, err = s.stop()
    assert rc == 0, err


HOST = b"Host: x\r\n"
POINT = b"2020,1,1,0\r\n"
FRAMING = [
    ("two Content-Length values", b"Content-Length: 12\r\nContent-Length: 40\r\n"),
    ("the same Content-Length twice", b"Content-Length: 12\r\nContent-Length: 12\r\n"),
    ("a list for Content-Length", b"Content-Length: 12, 40\r\n"),
    ("a signed Content-Length", b"Content-Length: +12\r\n"),
    ("Content-Length with Transfer-Encoding", b"Content-Length: 12\r\nTransfer-Encoding: chunked\r\n"),
    ("white space before a colon", b"Content-Length : 12\r\n"),
    ("a field folded over lines", b"Content-Length: 12\r\nX-Note: one\r\n two\r\n"),
]


@pytest.mark.parametrize("case,fields", FRAMING, ids=[c for c, _ in FRAMING])
def test_framing_that_reads_two_ways_is_refused_and_closed(server, case, fields):
    out, closed = exchange(server.port, b"POST /api/v1/points HTTP/1.1\r\n" + HOST + fields + b"\r\n" + POINT)
    assert out.startswith(b"HTTP/1.1 400 "), (case, out[:200])
    assert closed, case
    assert healthy(server)


def test_http11_without_host_is_refused(server):
    out, closed = exchange(server.port, b"GET /api/v1/health HTTP/1.1\r\n\r\n")
    assert out.startswith(b"HTTP/1.1 400 ") and b"Host" in out and closed
    assert healthy(server)


def test_pipelined_requests_are_answered_in_order(server):
    ask = [b"GET /api/v1/field?latitude=%d&longitude=0&date=2020 HTTP/1.1\r\nHost: x\r\n\r\n" % lat
           for lat in (10, 20, 30)]
    out, _ = exchange(server.port, b"".join(ask) + b"GET /api/v1/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    bodies = [part.split(b"\r\n\r\n", 1)[1] for part in out.split(b"HTTP/1.1 200 OK")[1:]]
    assert len(bodies) == 4
    assert [json.loads(b[:b.rindex(b"}") + 1])["latitude"] for b in bodies[:3]] == [10, 20, 30]


def test_wrong_methods_get_405_with_allow_and_head_gets_headers_only(server):
    out, _ = exchange(server.port, b"DELETE /api/v1/field HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    assert out.startswith(b"HTTP/1.1 405 ") and b"\r\nAllow: GET, HEAD\r\n" in out
    out, _ = exchange(server.port, b"GET /api/v1/points HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    assert out.startswith(b"HTTP/1.1 405 ") and b"\r\nAllow: POST\r\n" in out
    for path in (b"/api/v1/field?latitude=1&longitude=2", b"/"):
        out, _ = exchange(server.port, b"HEAD " + path + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        head, _, body = out.partition(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.1 200 ") and body == b"", out[:300]
        assert b"X-Content-Type-Options: nosniff" in head
    assert healthy(server)


def test_huge_headers_are_refused_at_once_and_cost_no_memory(server):
    def resident_mb():
        for line in open(f"/proc/{server.proc.pid}/status"):
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    big = b"GET /api/v1/health HTTP/1.1\r\nHost: x\r\n" + b"X-Field: value\r\n" * 100000 + b"\r\n"
    before = resident_mb()
    answers = []
    threads = [threading.Thread(target=lambda: answers.append(exchange(server.port, big, timeout=10)[0][:12]))
               for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert answers == [b"HTTP/1.1 431"] * 8
    assert resident_mb() - before < 20
    assert healthy(server)


def test_slow_and_idle_connections_starve_no_one_and_do_not_hold_the_stop():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    # 2,000 idle connections where the machine lets a process open them.
    idle = max(100, min(2000, min(hard, 8192) - 400))
    s = Server("--read-timeout", "30", "--idle-timeout", "30", "--max-per-client", "5000", "--no-log")
    held = []
    try:
        # 300 connections trickling a header byte every 2 s (3 rounds) ...
        for _ in range(300):
            c = socket.create_connection(("127.0.0.1", s.port), timeout=10)
            c.sendall(b"GET /api/v1/health HTTP/1.1\r\nX")
            held.append(c)
        # ... and 2,000 kept alive and idle after one request each.
        for _ in range(idle):
            c = socket.create_connection(("127.0.0.1", s.port), timeout=10)
            c.sendall(b"GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n")
            held.append(c)
        for c in held[300:]:
            assert c.recv(1000).startswith(b"HTTP/1.1 200")
        for round_ in range(3):
            for c in held[:300]:
                c.sendall(b"-")
            for _ in range(20 // 3 + 1):
                start = time.monotonic()
                assert s.get("/api/v1/field" + q(latitude=1, longitude=2, date=2020), timeout=10)[0] == 200
                assert time.monotonic() - start < SLACK
            time.sleep(2 if round_ < 2 else 0)
        # SIGTERM with every one of them open: the server ends at once.
        start = time.monotonic()
        rc, err = s.stop(timeout=30)
        assert rc == 0, err
        assert time.monotonic() - start < 2 * SLACK + 1
    finally:
        for c in held:
            c.close()
        if s.proc.poll() is None:
            s.stop()


def test_past_answers_are_cached_and_revalidated_and_now_is_not_stored(server):
    path = "/api/v1/field" + q(latitude=52, longitude=12, date="2020-06-01")
    out, _ = exchange(server.port, b"GET " + path.encode() + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    head = out.partition(b"\r\n\r\n")[0].decode()
    assert "Cache-Control: public, max-age=86400" in head
    tag = next(line.split(": ", 1)[1] for line in head.split("\r\n") if line.lower().startswith("etag:"))
    out, _ = exchange(server.port, b"GET " + path.encode() + b" HTTP/1.1\r\nHost: x\r\nIf-None-Match: " +
                      tag.encode() + b"\r\nConnection: close\r\n\r\n")
    assert out.startswith(b"HTTP/1.1 304 ") and out.endswith(b"\r\n\r\n")
    out, _ = exchange(server.port, b"GET /api/v1/field?latitude=52&longitude=12 HTTP/1.1\r\nHost: x\r\n"
                      b"Connection: close\r\n\r\n")
    assert b"Cache-Control: no-store" in out and b"ETag" not in out
    out, _ = exchange(server.port, b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    assert b"Cache-Control: public, max-age=3600" in out and b"Content-Security-Policy: default-src 'self'" in out
    # CORS is off unless origins are named.
    out, _ = exchange(server.port, b"GET /api/v1/health HTTP/1.1\r\nHost: x\r\nOrigin: https://example.org\r\n"
                      b"Connection: close\r\n\r\n")
    assert b"Access-Control-Allow-Origin" not in out


def test_cors_for_the_origins_named_only():
    s = Server("--cors-origin", "https://a.example,https://b.example")
    try:
        for origin, allowed in ((b"https://b.example", True), (b"https://c.example", False)):
            out, _ = exchange(s.port, b"GET /api/v1/health HTTP/1.1\r\nHost: x\r\nOrigin: " + origin +
                              b"\r\nConnection: close\r\n\r\n")
            assert (b"Access-Control-Allow-Origin: " + origin in out) == allowed
    finally:
        rc, err = s.stop()
    assert rc == 0, err


def test_metrics_count_requests_by_endpoint_and_status(server):
    server.get("/api/v1/field" + q(latitude=1, longitude=2))
    server.get("/api/v1/field" + q(latitude=100, longitude=2))
    status, ctype, body = server.get("/metrics")
    assert status == 200 and ctype.startswith("text/plain")
    text = body.decode()
    count = {line.rsplit(" ", 1)[0]: float(line.rsplit(" ", 1)[1]) for line in text.splitlines()
             if line and not line.startswith("#")}
    assert count['zavik_requests_total{endpoint="field",status="200"}'] >= 1
    assert count['zavik_requests_total{endpoint="field",status="400"}'] >= 1
    assert count['zavik_request_seconds_count{endpoint="field"}'] >= 2
    assert "zavik_open_connections" in text and "zavik_work_queue_depth" in text
    assert 'zavik_refused_total{reason="framing"}' in text


def test_a_map_the_server_cannot_draw_is_its_own_fault(tmp_path):
    s = Server(env=dict(os.environ, TMPDIR=str(tmp_path / "no-such-folder")))
    try:
        status, ctype, body = s.get("/api/v1/grid" + q(date="2020-01-01", step=30, format="png"))
        assert status == 503 and ctype == "application/json"
        assert str(tmp_path) not in body.decode() and "/" not in json.loads(body)["error"].replace("format=png", "")
        # The request's own fault is still the client's.
        assert s.get("/api/v1/grid" + q(date="2020-01-01", step=0.7, format="png"))[0] == 400
        assert wait_until(lambda: healthy(s))
    finally:
        rc, err = s.stop()
    assert rc == 0, err


def test_a_costly_trace_is_stopped_by_its_budget():
    """A field line traced near the pole of CHAOS-8.1 takes many steps: the
    work budget stops it while it runs, and the answer says so (503)."""
    s = Server("--time-limit", "0.02")
    try:
        start = time.monotonic()
        status, _, body = s.get("/api/v1/coords" + q(latitude=89.9, longitude=0, date=2020, model="chaos-8.1"),
                                timeout=60)
        assert status == 503, body[:200]
        assert "took longer than the limit of 0.02 s" in json.loads(body)["error"]
        assert time.monotonic() - start < 0.5 * (5 if SLACK > 1 else 1)
        assert healthy(s)
    finally:
        rc, err = s.stop()
    assert rc == 0, err


def test_a_full_disk_is_the_servers_fault_and_shows_no_path(tmp_path):
    """No room for a file (a file size limit stands in for a full disk, its
    signal ignored so that writes fail as on one): a map, drawn by GMT in
    files of its own, gets 503 with no path; a JSON grid, made in memory,
    is still answered."""
    import signal

    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (16384, 16384))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

    s = Server(env=dict(os.environ, TMPDIR=str(tmp_path)), preexec_fn=limited)
    try:
        status, ctype, body = s.get("/api/v1/grid" + q(date="2020-01-01", step=2, format="png"))
        assert status == 503 and ctype == "application/json", body[:200]
        message = json.loads(body)["error"]
        assert str(tmp_path) not in message and "/tmp" not in message
        assert s.get("/api/v1/grid" + q(date="2020-01-01", step=10))[0] == 200
        assert list(tmp_path.iterdir()) == []
        assert healthy(s)
    finally:
        rc, err = s.stop()
    assert rc == 0, err
