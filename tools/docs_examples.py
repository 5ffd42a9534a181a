#!/usr/bin/env python3
"""Runs every example of the documentation and compares what it shows.

In the Markdown sources (docs/**/*.md and README.md):

- a fenced block of the "console" language holds lines "$ COMMAND" each
  followed by the lines it writes. The command runs in a fresh folder
  with the repository's data/ beside it (as ./data), `zavik` being the
  build's; its standard output must equal the lines shown. A command
  that names http://127.0.0.1:8080 talks to a `zavik serve` of the
  build's, started once on a free loopback port that takes that address's
  place;
- a fenced block of the "pycon" language (">>> " and "... " lines with
  the output after them) runs as a doctest, the build's Python package
  first on the path, in such a folder;
- a fenced block of the "python" language runs in such a folder and must
  not raise.

A build without the Python package (one made under the sanitizers) runs
the console blocks alone and says how many Python blocks it passed over.

Prints each example that differs or fails and exits 1 if any does.

    tools/docs_examples.py BUILD [FILE.md ...]
"""
import difflib
import doctest
import glob
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BLOCK = re.compile(r"^```(console|pycon|python)\n(.*?)^```", re.M | re.S)
SHOWN_URL = "http://127.0.0.1:8080"


def examples(text, language="console"):
    """(command, shown output) of every console block; the text of every
    block of another language."""
    found = []
    for lang, block in BLOCK.findall(text):
        if lang != language:
            continue
        if language != "console":
            found.append(block)
            continue
        command, shown = None, []
        for line in block.splitlines():
            if line.startswith("$ "):
                if command is not None:
                    found.append((command, shown))
                command, shown = line[2:], []
            elif command is not None:
                shown.append(line)
        if command is not None:
            found.append((command, shown))
    return found


class Server:
    """A zavik serve of the build on a free loopback port, started when an
    example first names the shown address."""

    def __init__(self, build):
        self.build, self.process, self.url, self.home = build, None, None, None

    def address(self):
        if self.process is None:
            self.home = tempfile.TemporaryDirectory()  # no user's models: the shipped ones alone
            self.process = subprocess.Popen([os.path.join(self.build, "zavik"), "serve", "--port", "0"],
                                            stderr=subprocess.PIPE, text=True,
                                            env=dict(os.environ, XDG_DATA_HOME=self.home.name))
            # Models it leaves out are said before it listens.
            for _ in range(100):
                line = self.process.stderr.readline()
                found = re.search(r"listening on (http://127\.0\.0\.1:\d+)/", line)
                if found or not line:
                    break
            if not found:
                raise RuntimeError("zavik serve did not start: " + line)
            self.url = found.group(1)
        return self.url

    def stop(self):
        if self.process is not None:
            self.process.terminate()
            self.process.wait(timeout=30)
            self.home.cleanup()


def environment(build, work):
    python = os.path.join(build, "python")
    return dict(os.environ, PATH=build + os.pathsep + os.environ.get("PATH", ""),
                PYTHONPATH=python + os.pathsep + os.environ.get("PYTHONPATH", ""),
                ZAVIK_CACHE_DIR=os.path.join(work, "cache"), MPLBACKEND="Agg")


def run(build, command, server=None):
    if server is not None and SHOWN_URL in command:
        command = command.replace(SHOWN_URL, server.address())
    with tempfile.TemporaryDirectory() as work:
        os.symlink(os.path.join(ROOT, "data"), os.path.join(work, "data"))
        done = subprocess.run(command, shell=True, cwd=work, env=environment(build, work), capture_output=True,
                              text=True, timeout=120)
        return done.stdout.splitlines()


# Runs one Python block in a folder with data/ beside it: a doctest for
# pycon, plain code otherwise. Prints the failures; the exit status says.
_PYTHON_RUNNER = r"""
import doctest, sys
text = sys.stdin.read()
if sys.argv[1] == "pycon":
    test = doctest.DocTestParser().get_doctest(text, {}, "example", None, 0)
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    runner.run(test)
    sys.exit(1 if runner.failures else 0)
exec(compile(text, "example", "exec"), {})
"""


def run_python(build, language, text):
    """None when the block runs as it shows, else what went wrong."""
    with tempfile.TemporaryDirectory() as work:
        os.symlink(os.path.join(ROOT, "data"), os.path.join(work, "data"))
        done = subprocess.run([sys.executable, "-c", _PYTHON_RUNNER, language], input=text, cwd=work,
                              env=environment(build, work), capture_output=True, text=True, timeout=300)
        return None if done.returncode == 0 else (done.stdout + done.stderr).strip()


def main(build, files):
    build = os.path.abspath(build)
    files = files or sorted(glob.glob(os.path.join(ROOT, "docs", "**", "*.md"), recursive=True)) + [
        os.path.join(ROOT, "README.md")]
    failed = runs = skipped = 0
    python_built = os.path.isdir(os.path.join(build, "python", "zavik"))
    server = Server(build)
    try:
        for path in files:
            with open(path) as f:
                text = f.read()
            for command, shown in examples(text):
                runs += 1
                got = run(build, command, server)
                if got != shown:
                    failed += 1
                    print(f"{os.path.relpath(path, ROOT)}: $ {command}")
                    print("\n".join(difflib.unified_diff(shown, got, "shown", "written", lineterm="")))
            for language in ("pycon", "python"):
                for block in examples(text, language):
                    if not python_built and "zavik" in block:
                        skipped += 1
                        continue
                    runs += 1
                    why = run_python(build, language, block)
                    if why is not None:
                        failed += 1
                        print(f"{os.path.relpath(path, ROOT)}: a {language} block:\n{block}{why}")
    finally:
        server.stop()
    print(f"{runs} examples, {failed} differ" +
          (f"; {skipped} Python examples passed over: {build} has no Python package" if skipped else ""))
    return 1 if failed or runs == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
