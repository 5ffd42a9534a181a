#!/usr/bin/env python3
"""Writes the documentation's reference of the C++ library from its public
headers (one source for both): FOLDER/index.md and a page per part of
lib/zavik (core, formats, model, ...), each header under its include
path, its opening comment as the text and its declarations, with their
comments, as code. A header whose opening comment says it is "not for
other callers" is left out.

    tools/docs_headers.py ROOT FOLDER
"""
import glob
import os
import re
import sys

# The parts, lowest first, with what each holds.
PARTS = [
    ("core", "numbers, times, angles, frames, Legendre functions, B-splines, least squares"),
    ("formats", "file formats of their own: CDF"),
    ("model", "the spline model, its files, sums, the catalogue, magnetospheric models"),
    ("synthesis", "the engines: points, grids, series, elements"),
    ("fit", "fitting models to records"),
    ("observatory", "observatory files, filters and products"),
    ("coords", "magnetic coordinates, field lines, the Sun"),
    ("workflows", "what the command, the server and Python share"),
]


def split_header(text):
    """(opening comment as text, declarations) of a header."""
    lines = text.splitlines()
    i, comment = 0, []
    while i < len(lines) and lines[i].startswith("//"):
        comment.append(lines[i][2:].strip() if len(lines[i]) <= 3 else lines[i][3:])
        i += 1
    body = [l for l in lines[i:] if not re.match(r"\s*#\s*(pragma once|include)", l)]
    while body and not body[0].strip():
        body.pop(0)
    while body and not body[-1].strip():
        body.pop()
    # Blank lines run together.
    out = []
    for l in body:
        if l.strip() or (out and out[-1].strip()):
            out.append(l)
    return comment, out


def prose(comment):
    """The opening comment as Markdown: its paragraphs as text, its
    indented lines (formulas, tables) as a literal block."""
    out, literal = [], False
    for line in comment:
        indented = line.startswith("  ")
        if indented and not literal:
            out.append("\n```text")
            literal = True
        elif not indented and literal:
            out.append("```\n")
            literal = False
        out.append(line)
    if literal:
        out.append("```")
    return "\n".join(out)


def part_page(root, part, summary):
    headers = sorted(glob.glob(os.path.join(root, "lib", "zavik", part, "**", "*.h"), recursive=True))
    text = [f"# {part}", "", summary[0].upper() + summary[1:] + ".", ""]
    for path in headers:
        with open(path) as f:
            comment, body = split_header(f.read())
        if "not for other callers" in " ".join(comment):
            continue
        include = os.path.relpath(path, os.path.join(root, "lib"))
        text += [f"## `{include}`", "", prose(comment), "", "```cpp", *body, "```", ""]
    return "\n".join(text)


def main(root, folder):
    os.makedirs(folder, exist_ok=True)
    index = ["# The C++ library", "",
             "The toolkit's library, `libzavik` (CMake: `find_package(zavik)`, target `zavik::toolkit`), "
             "by part, lowest first: a part includes only the parts before it. Each page shows the part's "
             "public headers as installed under `include/zavik/`, each with what it says of itself "
             "and its declarations.", "", "```{toctree}", ":maxdepth: 1", ""]
    for part, summary in PARTS:
        with open(os.path.join(folder, part + ".md"), "w") as f:
            f.write(part_page(root, part, summary))
        index.append(part)
    index.append("```")
    with open(os.path.join(folder, "index.md"), "w") as f:
        f.write("\n".join(index) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
