#!/usr/bin/env python3
"""Lists the files of the library and the front ends (lib/, cli/, python/)
over 500 lines and the C++ functions over 150 lines, as Universal Ctags
measures a function, from its first line to its end.

    tools/check_sizes.py [ROOT]

Exits 1 if there is any (2 where ctags is missing)."""
import pathlib
import shutil
import subprocess
import sys

MOST_LINES = 500
MOST_FUNCTION_LINES = 150
FOLDERS = ("lib", "cli", "python")
SUFFIXES = {".cpp", ".h", ".inc", ".py", ".js", ".html", ".css"}


def main(root):
    root = pathlib.Path(root)
    faults = []
    for folder in FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix in SUFFIXES and path.is_file():
                lines = path.read_text(errors="replace").count("\n")
                if lines > MOST_LINES:
                    faults.append(f"{path.relative_to(root)}: {lines} lines")
    if shutil.which("ctags") is None:
        print("ctags (Debian's universal-ctags) is needed to measure functions")
        return 2
    done = subprocess.run(["ctags", "-f", "-", "-R", "--languages=C++", "--kinds-C++=f", "--fields=+ne"]
                          + [str(root / f) for f in FOLDERS], capture_output=True, text=True, check=True)
    for line in done.stdout.splitlines():
        fields = line.split("\t")
        extra = dict(f.split(":", 1) for f in fields[3:] if ":" in f)
        if "line" in extra and "end" in extra:
            length = int(extra["end"]) - int(extra["line"]) + 1
            if length > MOST_FUNCTION_LINES:
                shown = pathlib.Path(fields[1]).resolve().relative_to(root.resolve())
                faults.append(f"{shown}:{extra['line']}: {fields[0]} is {length} lines")
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent))
