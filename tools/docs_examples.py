#!/usr/bin/env python3
"""Runs every shell example of the documentation whose output is shown
and compares the output: in the Markdown sources (docs/**/*.md and
README.md), a fenced block of the "console" language holds lines "$
COMMAND" each followed by the lines it writes. The command runs in a
fresh folder with the repository's data/ beside it (as ./data), `zavik`
being the build's; its standard output must equal the lines shown.
Prints each example that differs and exits 1 if any does.

    tools/docs_examples.py BUILD [FILE.md ...]
"""
import difflib
import glob
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BLOCK = re.compile(r"^```console\n(.*?)^```", re.M | re.S)


def examples(text):
    """(command, shown output) of every console block."""
    found = []
    for block in BLOCK.findall(text):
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


def run(build, command):
    with tempfile.TemporaryDirectory() as work:
        os.symlink(os.path.join(ROOT, "data"), os.path.join(work, "data"))
        env = dict(os.environ, PATH=build + os.pathsep + os.environ.get("PATH", ""),
                   ZAVIK_CACHE_DIR=os.path.join(work, "cache"))
        done = subprocess.run(command, shell=True, cwd=work, env=env, capture_output=True, text=True, timeout=120)
        return done.stdout.splitlines()


def main(build, files):
    build = os.path.abspath(build)
    files = files or sorted(glob.glob(os.path.join(ROOT, "docs", "**", "*.md"), recursive=True)) + [
        os.path.join(ROOT, "README.md")]
    failed = runs = 0
    for path in files:
        with open(path) as f:
            for command, shown in examples(f.read()):
                runs += 1
                got = run(build, command)
                if got != shown:
                    failed += 1
                    print(f"{os.path.relpath(path, ROOT)}: $ {command}")
                    print("\n".join(difflib.unified_diff(shown, got, "shown", "written", lineterm="")))
    print(f"{runs} examples, {failed} differ")
    return 1 if failed or runs == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
