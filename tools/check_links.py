#!/usr/bin/env python3
"""Checks the README as the front door it is: at most 250 lines, and every
relative link in it and in the documentation's Markdown pages names a file
of the tree (the site's own cross-references Sphinx checks, its warnings
errors). Prints each fault and exits 1 if there is any.

    tools/check_links.py [ROOT]
"""
import glob
import os
import re
import sys

LINK = re.compile(r"\]\(([^)#\s]+)(?:#[^)]*)?\)")


def faults(root):
    out = []
    readme = os.path.join(root, "README.md")
    with open(readme) as f:
        lines = f.read().count("\n")
    if lines > 250:
        out.append(f"README.md: {lines} lines, more than 250")
    for path in [readme] + sorted(glob.glob(os.path.join(root, "docs", "**", "*.md"), recursive=True)):
        with open(path) as f:
            text = f.read()
        for target in LINK.findall(text):
            if re.match(r"^[a-z]+:", target):
                continue  # an address outside the tree
            if not os.path.exists(os.path.normpath(os.path.join(os.path.dirname(path), target))):
                out.append(f"{os.path.relpath(path, root)}: a link to {target}, which is not there")
    return out


if __name__ == "__main__":
    found = faults(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    for f in found:
        print(f)
    sys.exit(1 if found else 0)
