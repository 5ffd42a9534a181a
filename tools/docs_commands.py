#!/usr/bin/env python3
"""Writes the documentation's page of every subcommand from its own --help
(one source for both): FOLDER/index.md and FOLDER/NAME.md, nested
subcommands (observatory filter, models install, ...) on their own pages.

    tools/docs_commands.py BUILD/zavik FOLDER
"""
import os
import re
import subprocess
import sys


def help_of(zavik, words):
    out = subprocess.run([zavik] + words + ["--help"], capture_output=True, text=True, check=True).stdout
    # The program as users call it, not the path it was run by.
    return re.sub(r"^Usage: \S*zavik", "Usage: zavik", out, flags=re.M)


def subcommands(text):
    """The subcommands a help text lists, with their one-line summaries."""
    found, inside = [], False
    for line in text.splitlines():
        if line.startswith("Subcommands:"):
            inside = True
            continue
        if inside:
            m = re.match(r"^  (\S+)\s+(.*)$", line)
            if m:
                found.append((m.group(1), m.group(2)))
            elif line.strip() and not line.startswith("    "):
                inside = False
    return found


def main(zavik, folder):
    os.makedirs(folder, exist_ok=True)
    pages = []

    def write(words, summary):
        text = help_of(zavik, words)
        name = "-".join(words)
        with open(os.path.join(folder, name + ".md"), "w") as f:
            f.write(f"# zavik {' '.join(words)}\n\n{summary}\n\n```text\n{text.rstrip()}\n```\n")
        pages.append(name)
        for sub, line in subcommands(text):
            write(words + [sub], line)

    for sub, line in subcommands(help_of(zavik, [])):
        write([sub], line)
    with open(os.path.join(folder, "index.md"), "w") as f:
        f.write("# The zavik command\n\nEach page is the subcommand's own `--help`.\n\n```{toctree}\n:maxdepth: 1\n\n")
        f.write("".join(p + "\n" for p in pages))
        f.write("```\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
