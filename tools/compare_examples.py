#!/usr/bin/env python3
"""Runs the same zavik commands with two builds and compares what each
gives: exit status, standard output, standard error and every file it
writes, byte for byte (NetCDF files by their values and attributes, as
their headers carry the library's version and the time they were made).

    tools/compare_examples.py OLD_BUILD NEW_BUILD

The commands are the README's examples and one run of each subcommand's
main paths and refusals; "now" is left out, as it moves between runs.
Prints each difference and exits 1 if there is any."""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
DATA = ROOT / "data"

RECORDS = """2020-06-01 52.07 12.68 0.078
2015.5 -33.9 18.4 0
2024-01-01T12:00 89.99 0 400
2010-03-01 -89.9 45 35786
"""

# (name, arguments after the program, standard input or None)
COMMANDS = [
    ("point", ["point", "--model", "chaos-8.1"], "2020-06-01 52.07 12.68 0.078\n"),
    ("point-records", ["point", "records.txt"], None),
    ("point-csv-rates", ["point", "--csv", "--rates", "--precision", "17", "records.txt"], None),
    ("point-geocentric", ["point", "--mjd2000", "--geocentric", "records-geo.txt"], None),
    ("point-bad", ["point"], "2020 95 0 0\n"),
    ("point-outside", ["point"], "2040 0 0 0\n"),
    ("point-extrapolate", ["point", "--extrapolate"], "2031 10 20 0\n"),
    ("point-metres", ["point", "--height-unit", "m"], "2020 10 20 300\n"),
    ("models", ["models"], None),
    ("models-json", ["models", "--json"], None),
    ("series", ["series", "--lat", "52.07", "--lon", "12.68", "--height", "0", "--from", "2000-01-01", "--to",
                "2011-06-01", "--step", "1m", "--csv", "-o", "niemegk.csv"], None),
    ("spectrum", ["spectrum", "--epoch", "2007.5", "--radius", "3485"], None),
    ("coeffs", ["coeffs", "--epoch", "2015.25"], None),
    ("info", ["info"], None),
    ("grid-text", ["grid", "--epoch", "2007.5", "--step", "5", "--precision", "17", "-o", "grid.txt"], None),
    ("grid-netcdf", ["grid", "--epoch", "2007.5", "--step", "2", "-o", "field.nc"], None),
    ("grid-core", ["grid", "--epoch", "2007.5", "--radius", "3485", "--step", "3", "--deriv", "1", "-o", "-"], None),
    ("grid-bad", ["grid", "--epoch", "2007.5", "--step", "0.7", "-o", "x.nc"], None),
    ("coords", ["coords", "--to", "qd,apex,mlt,dipole,conjugate,sun", "records.txt"], None),
    ("residuals", ["residuals", "--model", str(DATA / "IGRF14.shc"), "--mean", "hour",
                   str(DATA / "iaga2002" / "bou20141101vmin.min")], None),
    ("observatory-filter", ["observatory", "filter", str(DATA / "iaga2002" / "LLO20200106vsec.sec"),
                            "-o", "llo.min"], None),
    ("fit-data", ["point", "--mjd2000", "--geocentric", "-o", "data.txt", "fit-records.txt"], None),
    ("fit", ["fit", "--nmax", "3", "--knot-step", "1", "--geocentric", "--mjd2000", "-o", "fit.shc", "data.txt"],
     None),
    ("help", ["--help"], None),
    ("help-all", ["--help-all"], None),
    ("no-subcommand", [], None),
    ("unknown-option", ["point", "--no-such-option"], None),
] + [(f"help-{name}", name.split() + ["--help"], None)
     for name in ("point", "series", "coeffs", "spectrum", "grid", "info", "fit", "residuals", "coords",
                  "observatory", "observatory filter", "models", "models show", "models install", "serve")]


def fixtures(folder):
    (folder / "records.txt").write_text(RECORDS)
    (folder / "records-geo.txt").write_text("7000 6371.2 10 20\n7100.5 6871.2 170 -120\n")
    lines = []
    for i in range(400):
        t = 7305.0 + 3.0 * i
        lines.append(f"{t} {6771.2 + (i % 7) * 10} {5 + (i * 37) % 170} {(i * 53) % 360 - 180}")
    (folder / "fit-records.txt").write_text("\n".join(lines) + "\n")


def netcdf_summary(path):
    """The values and attributes of a NetCDF file, without its history (read
    by Debian's netCDF4 module)."""
    code = ("import sys, netCDF4\n"
            "d = netCDF4.Dataset(sys.argv[1])\n"
            "print({k: d.getncattr(k) for k in d.ncattrs() if k not in ('history', 'date_created')})\n"
            "for n, v in d.variables.items():\n"
            "    print(n, {k: v.getncattr(k) for k in v.ncattrs()}, v[:].tobytes().hex())\n")
    done = subprocess.run(["/usr/bin/python3", "-c", code, str(path)], capture_output=True, text=True)
    return done.stdout + done.stderr


def run_all(build, folder):
    zavik = pathlib.Path(build).resolve() / "zavik"
    results = {}
    env = dict(os.environ, ZAVIK_THREADS="4")
    env.pop("ZAVIK_MODEL", None)
    for name, args, stdin in COMMANDS:
        done = subprocess.run([str(zavik)] + args, input=stdin, capture_output=True, text=True, cwd=folder, env=env)
        # The build's own folder, where the catalogue's models are, named alike.
        shown = [text.replace(str(zavik.parent), "BUILD") for text in (done.stdout, done.stderr)]
        results[name] = (done.returncode, shown[0], shown[1])
    files = {}
    for path in sorted(folder.iterdir()):
        if path.suffix == ".nc":
            files[path.name] = netcdf_summary(path)
        elif path.is_file():
            files[path.name] = path.read_bytes()
    return results, files


def main(old, new):
    faults = []
    outcomes = []
    for build in (old, new):
        folder = pathlib.Path(tempfile.mkdtemp(prefix="zavik-compare-"))
        try:
            fixtures(folder)
            outcomes.append(run_all(build, folder))
        finally:
            shutil.rmtree(folder)
    (a_runs, a_files), (b_runs, b_files) = outcomes
    for name, _, _ in COMMANDS:
        for what, x, y in zip(("status", "output", "standard error"), a_runs[name], b_runs[name]):
            if x != y:
                faults.append(f"{name}: the {what} differs:\n  old: {x!r:.300}\n  new: {y!r:.300}")
    for name in sorted(set(a_files) | set(b_files)):
        if a_files.get(name) != b_files.get(name):
            faults.append(f"the file {name} differs")
    for f in faults:
        print(f)
    print(f"{len(COMMANDS)} commands compared: {'the same' if not faults else f'{len(faults)} differences'}")
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
