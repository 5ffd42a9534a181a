#!/usr/bin/env python3
"""Checks that includes run one way, from a part to the parts below it:

    subs (the seed libraries) -> core -> formats -> model -> synthesis
        -> fit, observatory, coords -> workflows -> cli, python (front ends)

(fit, observatory and coords are side by side: none includes another). A
file of lib/zavik/PART/ (or of a folder inside it) may include headers of
its own part and of parts of a lower rank, never one of a higher rank or
of a sibling, and never a front end's; a file of subs/ includes no header
of the toolkit. Every include form counts: "zavik/fit/fit.h",
<zavik/fit/fit.h> and a path relative to the file ("../fit/fit.h").
Prints each include that runs the wrong way and exits 1 if there is any."""
import pathlib
import re
import sys

RANK = {"core": 0, "formats": 0.5, "model": 1, "synthesis": 2, "fit": 3, "observatory": 3, "coords": 3, "workflows": 4}
SOURCES = (".h", ".hpp", ".cpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def target_of(root, path, quote, name):
    """What an include names: ("part", PART), ("front", folder), ("flat", name),
    or None for a header outside the project (the standard library's, a
    library's) or a seed library's."""
    lib = root / "lib" / "zavik"
    parts = name.split("/")
    if parts[0] == "zavik":
        if len(parts) == 2:
            return ("flat", name)
        return ("part", parts[1])
    if quote == '"':
        resolved = (path.parent / name).resolve()
        for base, kind in ((lib, "part"), (root / "cli", "front"), (root / "python", "front")):
            try:
                rel = resolved.relative_to(base.resolve())
            except ValueError:
                continue
            if kind == "front":
                return ("front", base.name)
            return ("part", rel.parts[0]) if len(rel.parts) > 1 else ("flat", name)
    return None


def main(root):
    root = pathlib.Path(root)
    lib = root / "lib" / "zavik"
    faults = []
    loose = [p.name for p in lib.iterdir() if p.suffix in SOURCES]
    if loose:
        faults.append(f"files outside any part: {', '.join(sorted(loose))}")
    for path in sorted(lib.rglob("*")):
        if path.suffix not in SOURCES or path.parent == lib:
            continue
        part = path.relative_to(lib).parts[0]
        shown = path.relative_to(root)
        if part not in RANK:
            faults.append(f"{shown}: the folder {part} is not a part of the layers")
            continue
        for quote, name in INCLUDE.findall(path.read_text(errors="replace")):
            target = target_of(root, path, quote, name)
            if target is None:
                continue
            kind, what = target
            if kind == "flat":
                faults.append(f"{shown}: includes {name} without its part")
            elif kind == "front":
                faults.append(f"{shown}: includes {name}, a header of the front end {what}/")
            elif what not in RANK:
                faults.append(f"{shown}: includes from an unknown part {what}")
            elif what != part and RANK[what] >= RANK[part]:
                faults.append(f"{shown}: {part} includes {what}, which is not below it")
    subs = root / "subs"
    for path in sorted(subs.rglob("*")) if subs.is_dir() else []:
        if path.suffix not in SOURCES:
            continue
        for quote, name in INCLUDE.findall(path.read_text(errors="replace")):
            target = target_of(root, path, quote, name)
            if target is not None:
                faults.append(f"{path.relative_to(root)}: the seed library includes {name}, a header above it")
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent))
