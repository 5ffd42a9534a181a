"""The zavik serve process the tests talk to: started on a free loopback
port, stopped with SIGTERM (which must end it with status 0)."""
import json
import os
import signal
import subprocess
import time
import urllib.error
import urllib.request

import pytest

BIN = os.environ.get("ZAVIK_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
ZAVIK = os.path.join(BIN, "zavik")


class Server:
    def __init__(self, *args, env=None, preexec_fn=None):
        self.proc = subprocess.Popen([ZAVIK, "serve", "--port", "0", *args], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True, env=env, preexec_fn=preexec_fn)
        # Models it leaves out are said before it listens (kept in said).
        line, self.said = self.proc.stderr.readline(), ""
        for _ in range(100):
            if "listening on http://" in line or not line:
                break
            self.said += line
            line = self.proc.stderr.readline()
        if "listening on http://" not in line:
            self.proc.kill()
            raise RuntimeError("zavik serve did not start: " + line + self.proc.stderr.read())
        self.url = line.split("listening on ")[1].split()[0].rstrip("/")
        self.port = int(self.url.rsplit(":", 1)[1])

    def get(self, path, data=None, headers=None, timeout=60):
        """(status, content type, body bytes) of a request."""
        req = urllib.request.Request(self.url + path, data=data, headers=headers or {})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return r.status, r.headers.get("Content-Type"), r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.headers.get("Content-Type"), e.read()

    def json(self, path, **kw):
        status, _, body = self.get(path, **kw)
        return status, json.loads(body)

    def stop(self, timeout=30):
        """SIGTERM; the exit status and what the server wrote on standard error."""
        self.proc.send_signal(signal.SIGTERM)
        try:
            _, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise
        return self.proc.returncode, err


@pytest.fixture(scope="module")
def server():
    s = Server()
    yield s
    rc, err = s.stop()
    assert rc == 0, err
    assert "zavik serve: stopped" in err


def zavik(*args, stdin=None):
    """The command's standard output (it must succeed)."""
    r = subprocess.run([ZAVIK, *args], input=stdin, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    return r.stdout


def wait_until(predicate, seconds=10.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return False
